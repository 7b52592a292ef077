#include <gtest/gtest.h>
#include <gtkmm.h>

#include <nlohmann/json.hpp>

#include "ai_chat_fixture.h"
#include "lib/dialogs/ai_settings/ai_settings_dialog.h"
#include "lib/markdown_renderer/markdown_view.h"
#include "lib/screens/ai_chat/ai_chat_dialogs.h"
#include "lib/screens/ai_chat/ai_chat_page.h"
#include "lib/screens/ai_chat/message_segments.h"
#include "lib/ui/control_names.h"
#include "lib/ui/snackbar.h"

namespace corvelo {
namespace {

using testing::AIStandinScript;

template <typename W>
void gather(Gtk::Widget& widget, std::vector<W*>& out) {
  if (auto* match = dynamic_cast<W*>(&widget)) out.push_back(match);
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
    for (auto* child : container->get_children()) gather(*child, out);
}

class AIChatViewTest : public testing::AIChatTestBase {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    Gtk::Main::init_gtkmm_internals();
  }
  void TearDown() override {
    delete window;
    window = nullptr;
    settle();
  }

  void openWindow() {
    window = new Gtk::Window();
    window->set_default_size(1100, 800);
    auto* host = Gtk::make_managed<ui::SnackbarHost>();
    page = Gtk::make_managed<AIChatPage>(dependencies());
    host->add(*page);
    window->add(*host);
    window->show_all();
    runLoopUntil([&] {
      auto p = page->state().process();
      return page->state().setUpDone() && p && p->loaded();
    });
    drain();
  }

  // Runs what is pending (redraws, the scroll to the end) until the loop is quiet.
  static void drain() {
    for (int i = 0; i < 1000 && Glib::MainContext::get_default()->iteration(false); ++i) {
    }
  }

  template <typename W>
  W& control(const std::string& name) {
    auto* widget = ui::findControl<W>(*page, name);
    if (!widget) throw std::runtime_error("no control " + name);
    return *widget;
  }

  // The texts of the "Typing..." labels shown now.
  std::vector<std::string> typingLabels() {
    std::vector<Gtk::Label*> labels;
    gather(control<Gtk::Widget>("aichat.messages"), labels);
    std::vector<std::string> shown;
    for (auto* label : labels)
      if (label->get_name() == "aichat.message.typing" && label->is_visible() &&
          label->get_parent()->is_visible())
        shown.push_back(label->get_text());
    return shown;
  }

  // The markdown of every message row built now, in order (a long one in several views).
  std::vector<std::string> shownMessages() {
    std::vector<Gtk::EventBox*> rows;
    gather(control<Gtk::Widget>("aichat.messages"), rows);
    std::vector<std::string> texts;
    for (auto* row : rows) {
      if (row->get_name() != "aichat.message") continue;
      std::vector<markdown::MarkdownView*> views;
      gather(*row, views);
      std::string text;
      for (auto* view : views) text += view->markdown();
      texts.push_back(text);
    }
    return texts;
  }

  std::vector<std::string> treeTitles() {
    std::vector<Gtk::ListBoxRow*> rows;
    gather(control<Gtk::Widget>("aichat.tree"), rows);
    std::vector<std::string> titles;
    for (auto* row : rows) titles.push_back(row->get_accessible()->get_name());
    return titles;
  }

  // Opens the page and sends the question; the answer is held after its first piece.
  Gtk::Button& sendHeld(const std::string& question) {
    holdAnswersAfterFirstPiece();
    setString("modelId", "gpt-4");
    openWindow();
    auto& send = control<Gtk::Button>("aichat.send");
    runLoopUntil([&] { return send.get_tooltip_text() == "Send"; });
    control<Gtk::TextView>("aichat.input").get_buffer()->set_text(question);
    send.clicked();
    runLoopUntil([&] { return shownMessages() == std::vector<std::string>{question, "Hello"}; });
    return send;
  }

  Gtk::Window* window = nullptr;
  AIChatPage* page = nullptr;
};

TEST_F(AIChatViewTest, AQuestionSentIsAnsweredWhileTheStopButtonShowsAndTitlesTheChat) {
  auto& send = sendHeld("What is the weather like");
  auto& input = control<Gtk::TextView>("aichat.input");
  EXPECT_EQ(input.get_buffer()->get_text(), "") << "the input lets go of a sent question";
  EXPECT_EQ(send.get_tooltip_text(), "Stop") << "the stop button while the answer streams";
  EXPECT_FALSE(control<Gtk::Button>("aichat.clear_all").get_sensitive());
  EXPECT_EQ(typingLabels(), std::vector<std::string>{"Typing..."})
      << "beside the spinner of the answer awaited";

  standin.releaseStalls();
  runLoopUntil([&] { return shownMessages().back() == "Hello, world"; });
  runLoopUntil([&] { return send.get_tooltip_text() == "Send"; });
  EXPECT_TRUE(typingLabels().empty());
  runLoopUntil([&] {
    auto titles = treeTitles();
    return std::find(titles.begin(), titles.end(), "What is the weather like") != titles.end();
  });
  EXPECT_EQ(control<Gtk::Label>("aichat.title").get_text(), "What is the weather like");
}

TEST_F(AIChatViewTest, TheStopButtonEndsTheAnswerAndKeepsWhatArrived) {
  auto& send = sendHeld("Tell me more");
  EXPECT_EQ(send.get_tooltip_text(), "Stop");
  send.clicked();
  runLoopUntil([&] { return send.get_tooltip_text() == "Send"; });
  standin.releaseStalls();
  settle();
  EXPECT_EQ(shownMessages(), (std::vector<std::string>{"Tell me more", "Hello"}));
  EXPECT_EQ(storedAnswer(*page->state().selectedNote()->id), "Hello");
}

TEST_F(AIChatViewTest, ALongConversationBuildsOnlyTheRowsInView) {
  openWindow();
  // A conversation stored with 400 messages, opened from the tree.
  const auto id = storeNode("Long", "0", false);
  nlohmann::json messages = nlohmann::json::array();
  for (int i = 0; i < 400; ++i)
    messages.push_back({{"role", i % 2 ? "assistant" : "user"},
                        {"content", "Message " + std::to_string(i) + "\n\n- a\n- b\n\n`code`"}});
  runUntilDone(database.saveConversation("Default", id, "gpt-4", messages.dump()));
  runUntilDone(page->state().selectNote(runUntilDone(database.getNote("Default", id))));
  auto& list = control<MessageList>("aichat.message_list");
  runLoopUntil([&] { return list.size() == 400 && !shownMessages().empty(); });
  settle();
  drain();
  EXPECT_LT(list.builtRows(), 60u);
  EXPECT_EQ(shownMessages().back(), messages[399]["content"]) << "it opens at the end";

  list.get_vadjustment()->set_value(0);
  runLoopUntil([&] { return shownMessages().front() == messages[0]["content"]; });
  EXPECT_LT(list.builtRows(), 60u) << "rows far away are let go";
}

TEST_F(AIChatViewTest, ALongAnswerRendersOnlyItsSegmentsNearTheView) {
  openWindow();
  std::string answer;
  for (int i = 0; i < 200; ++i)
    answer += "Paragraph " + std::to_string(i) + ": " + std::string(180, 'x') + "\n\n";
  const auto id = storeNode("One long answer", "0", false);
  nlohmann::json messages = {{{"role", "user"}, {"content", "Write a lot"}},
                             {{"role", "assistant"}, {"content", answer}}};
  runUntilDone(database.saveConversation("Default", id, "gpt-4", messages.dump()));
  runUntilDone(page->state().selectNote(runUntilDone(database.getNote("Default", id))));
  auto& list = control<MessageList>("aichat.message_list");
  runLoopUntil([&] { return list.size() == 2 && !shownMessages().empty(); });
  const size_t segments = messageSegments(answer).size();
  ASSERT_GT(segments, 10u);
  runLoopUntil([&] { return list.renderedSegments() < segments; });
  EXPECT_EQ(shownMessages().back().rfind("Paragraph 0:", 0), std::string::npos)
      << "far above the view";

  list.get_vadjustment()->set_value(0);
  runLoopUntil([&] {
    auto shown = shownMessages();
    return shown.size() == 2 && shown[1].rfind("Paragraph 0:", 0) == 0;
  });
  EXPECT_LT(list.renderedSegments(), segments);
}

TEST_F(AIChatViewTest, TheCustomModelEntryAndTheSettingsButtonOpenTheModelsSettings) {
  setString("modelId", "gpt-4");
  openWindow();
  auto& picker = control<ui::Dropdown>("aichat.model");
  runLoopUntil([&] { return picker.selectedId() == "gpt-4"; });
  auto settingsShown = [] {
    for (auto* window : Gtk::Window::list_toplevels())
      if (auto* dialog = dynamic_cast<AichatSettingDialog*>(window);
          dialog && dialog->get_visible())
        return dialog;
    return static_cast<AichatSettingDialog*>(nullptr);
  };
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way ? "settings button" : "custom model entry");
    if (way)
      control<Gtk::Button>("aichat.settings").clicked();
    else
      picker.set_active_id("custom_model");
    runLoopUntil([&] { return settingsShown() != nullptr; });
    EXPECT_EQ(settingsShown()->selected(), AichatSettingDialog::modelsEntry);
    EXPECT_EQ(picker.selectedId(), "gpt-4") << "the picker stays on the current model";
    EXPECT_EQ(page->state().selectedModel()->id, "gpt-4");
    settingsShown()->close(Gtk::RESPONSE_CANCEL);
    runLoopUntil([&] { return settingsShown() == nullptr; });
  }
}

TEST_F(AIChatViewTest, ThePickerOffersTheFoldersOfTheNotebookButTheNodeItself) {
  openWindow();
  const auto work = storeNode("Work", "0", true);
  const Note conversation = *page->state().selectedNote();
  auto targets = runUntilDone(page->state().folderTargets(conversation));
  ASSERT_TRUE(targets);
  ASSERT_EQ(targets->size(), 2u);
  FolderPickerDialog dialog("Move to Folder", "Move", *targets,
                            [](std::string) -> Task<bool> { co_return true; });
  std::vector<Gtk::Button*> buttons;
  gather(dialog, buttons);
  std::vector<std::string> names;
  for (auto* b : buttons) names.push_back(b->get_name());
  EXPECT_NE(std::find(names.begin(), names.end(), "aichat.picker.folder"), names.end());

  // The folder itself is offered nothing but the top level.
  auto forFolder =
      runUntilDone(page->state().folderTargets(runUntilDone(database.getNote("Default", work))));
  ASSERT_TRUE(forFolder);
  FolderPickerDialog none("Move to Folder", "Move", *forFolder,
                          [](std::string) -> Task<bool> { co_return true; });
  EXPECT_NE(ui::findControl<Gtk::Label>(none, "aichat.picker.none"), nullptr);
}

}  // namespace
}  // namespace corvelo
