#include <gtest/gtest.h>
#include <gtkmm.h>

#include <nlohmann/json.hpp>

#include <future>

#include "ai_chat_fixture.h"
#include "lib/dialogs/ai_settings/ai_settings_dialog.h"
#include "lib/markdown_renderer/markdown_segments.h"
#include "lib/markdown_renderer/markdown_view.h"
#include "lib/screens/ai_chat/ai_chat_dialogs.h"
#include "lib/screens/ai_chat/ai_chat_page.h"
#include "lib/screens/ai_chat/tree_list.h"
#include "lib/ui/control_names.h"
#include "lib/ui/snackbar.h"
#include "many_conversations.h"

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

  // The markdown of every message with a part built now, in order (a long one in several).
  std::vector<std::string> shownMessages() {
    return control<MessageList>("aichat.message_list").shownTexts();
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

  // The rows of the tree as shown now.
  std::vector<Gtk::ListBoxRow*> treeRows() {
    std::vector<Gtk::ListBoxRow*> rows;
    gather(control<Gtk::Widget>("aichat.tree"), rows);
    return rows;
  }
  // The row of the node with that title, the tree scrolled to it: only rows in view are built.
  Gtk::ListBoxRow& treeRow(const std::string& title) {
    std::optional<std::string> id;
    auto find = [&](const std::vector<Note>& level) {
      for (const auto& n : level)
        if (!id && n.title == title) id = n.id;
    };
    find(page->state().notes());
    for (const auto& [folder, children] : page->state().folderChildren()) find(children);
    auto& tree = control<TreeList>("aichat.tree");
    drain();  // the tree shows the state as it is now
    if (auto index = id ? tree.indexOf(*id) : std::nullopt) {
      tree.scrollToIndex(*index);
      drain();
    }
    for (auto* row : treeRows())
      if (row->get_accessible()->get_name() == title) return *row;
    throw std::runtime_error("no row " + title);
  }

  // Enter in the message input, as the keyboard gives it.
  void pressEnter() {
    auto& input = control<Gtk::TextView>("aichat.input");
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(input.Gtk::Widget::get_window()->gobj()));
    event->key.keyval = GDK_KEY_Return;
    event->key.send_event = TRUE;
    gdk_event_set_device(
        event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(input.gobj()), event);
    gdk_event_free(event);
  }

  // Holds the store's worker (every store call waits behind it) until the returned promise
  // is kept.
  std::shared_ptr<std::promise<void>> holdStore(std::optional<Task<int>>& hold) {
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    hold.emplace(database.onFirstNotebook<int>([released](database::DocumentTables&) {
      released.wait();
      return 0;
    }));
    return release;
  }

  std::filesystem::path notebookFile() const {
    return dir.path() / "support" / "corvelo" / "conversations" / "Default.covdata";
  }

  Gtk::Window* window = nullptr;
  AIChatPage* page = nullptr;
};

// Thousands of conversations at the top level and in an open folder. Clicks made while the
// store is busy each reach their conversation, the last one wins, and the question typed then
// goes to the conversation on screen with its own model and history; the rows are kept (not
// made again) through every selection.
TEST_F(AIChatViewTest, ClicksDuringABusyStoreReachTheirConversationsAmongThousands) {
  runUntilDone(database.initialize());
  runUntilDone(database.createNotebook(Notebook{"Default", "Default", "local"}));
  const auto box = storeNode("Box", "0", true);
  const auto big = storeNode("Big chat", "0", false);
  const auto other = storeNode("Other chat", "0", false);
  const auto inner = storeNode("Inner chat", box, false);
  nlohmann::json history = nlohmann::json::array();
  for (int i = 0; i < 10; ++i)
    history.push_back(
        {{"role", i % 2 ? "assistant" : "user"}, {"content", "big " + std::to_string(i)}});
  runUntilDone(database.saveConversation("Default", big, "chatgpt-4o-latest", history.dump()));
  runUntilDone(database.saveConversation("Default", other, "gpt-4", "[]"));
  runUntilDone(database.saveConversation("Default", inner, "gpt-4", "[]"));
  runUntilDone(database.closeCurrentDatabase());
  testing::storeManyConversations(notebookFile(), "0", 2000, "Old chat");
  testing::storeManyConversations(notebookFile(), box, 1500, "Boxed chat");
  openWindow();
  page->state().toggleFolderExpansion(runUntilDone(database.getNote("Default", box)));
  auto& tree = control<TreeList>("aichat.tree");
  runLoopUntil([&] { return tree.size() > 3500; });
  drain();
  EXPECT_LT(treeRows().size(), 100u) << "only the rows in view are built";

  struct Clicks {
    const char* name;
    std::string first, second, chosen;
  };
  const Clicks cases[] = {
      {"two conversations", "Big chat", "Other chat", other},
      {"a folder, then a conversation in it", "Box", "Inner chat", inner},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    treeRow("Old chat 1").activate();  // the conversation on screen before the clicks
    runLoopUntil([&] { return page->state().selectedNote()->title == "Old chat 1"; });
    waitForConversation(page->state());
    Gtk::ListBoxRow* second = &treeRow(c.second);
    std::optional<Task<int>> hold;
    auto release = holdStore(hold);
    treeRow(c.first).activate();
    drain();
    const auto built = treeRows();
    ASSERT_NE(std::find(built.begin(), built.end(), second), built.end())
        << "the row found before the first click is still the one shown";
    second->activate();
    drain();
    EXPECT_EQ(*page->state().selectedNote()->id, c.chosen);
    control<Gtk::TextView>("aichat.input").get_buffer()->set_text("Which chat is this?");
    pressEnter();
    drain();
    release->set_value();
    runUntilDone(std::move(*hold));
    waitForConversation(page->state());
    settle();
    drain();
    // Sent now, if it was kept while the conversation's model was on its way.
    if (!control<Gtk::TextView>("aichat.input").get_buffer()->get_text().empty()) pressEnter();
    runLoopUntil([&] {
      auto p = page->state().process();
      return p && p->messages().size() == 2 && !p->isProcessing();
    });
    settle();
    EXPECT_EQ(*page->state().selectedNote()->id, c.chosen);
    auto stored = runUntilDone(database.getConversation("Default", c.chosen));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->modelId, "gpt-4");
    EXPECT_NE(stored->messages.find("Which chat is this?"), std::string::npos);
    EXPECT_EQ(runUntilDone(database.getConversation("Default", big))->messages, history.dump())
        << "Big chat keeps its ten messages and nothing more";
    EXPECT_EQ(standin.requests().back().body.find("big 9"), std::string::npos)
        << "no history of Big chat went with the question";
    // The conversation is titled after the question, and its row says so.
    auto& tree = control<TreeList>("aichat.tree");
    runLoopUntil([&] {
      auto index = tree.indexOf(c.chosen);
      if (!index) return false;
      tree.scrollToIndex(*index);
      drain();
      auto* row = tree.rowAt(*index);
      return row && row->get_accessible()->get_name() == "Which chat is this?";
    });
    EXPECT_LT(treeRows().size(), 100u) << "still only the rows in view";
  }
}

// A key as the keyboard gives it to the window: to its focused widget, then up.
void pressKey(Gtk::Window& window, guint key) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  event->key.keyval = key;
  event->key.send_event = TRUE;
  gdk_event_set_device(
      event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_window_propagate_key_event(window.gobj(), &event->key);
  gdk_event_free(event);
}

// A notebook of 5,000 conversations: the tree is as high as all its rows but builds only
// those near its view; scrolling to the end builds the last ones, the keys that move the focus
// reach entries that had no row, and a click far down opens its conversation.
TEST_F(AIChatViewTest, TheTreeBuildsOnlyTheRowsNearItsViewAmongThousands) {
  runUntilDone(database.initialize());
  runUntilDone(database.closeCurrentDatabase());
  testing::storeManyConversations(notebookFile(), "0", 5000, "Chat");
  openWindow();
  auto& tree = control<TreeList>("aichat.tree");
  // Reading 5,000 conversations' titles takes a while on a loaded machine: what is asserted is
  // which rows are built, not how soon.
  runLoopUntil([&] { return tree.size() > 5000; }, std::chrono::seconds(30));
  drain();
  const size_t count = tree.size();
  EXPECT_LT(tree.builtRows(), 60u);
  EXPECT_LT(tree.rowsMade(), 100u) << "no row was made for an entry out of view";
  auto adjustment = tree.get_vadjustment();
  runLoopUntil([&] { return adjustment->get_upper() >= 40.0 * static_cast<double>(count); });

  adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
  runLoopUntil([&] { return tree.rowAt(count - 1) != nullptr; });
  EXPECT_EQ(tree.rowAt(count - 1)->get_accessible()->get_name(),
            page->state().notes().back().title);
  EXPECT_EQ(tree.rowAt(0), nullptr) << "the start far above is let go";
  EXPECT_LT(tree.builtRows(), 60u);

  // The focus moves through every entry, built or not.
  auto focusedAt = [&](size_t index) {
    runLoopUntil([&] { return tree.rowAt(index) && tree.rowAt(index)->has_focus(); });
  };
  tree.rowAt(count - 1)->grab_focus();
  pressKey(*window, GDK_KEY_Home);
  focusedAt(0);
  for (int i = 0; i < 30; ++i) pressKey(*window, GDK_KEY_Down);
  focusedAt(30);
  pressKey(*window, GDK_KEY_End);
  focusedAt(count - 1);

  const Note last = page->state().notes().back();
  tree.rowAt(count - 1)->activate();
  waitForConversation(page->state());
  EXPECT_EQ(page->state().selectedNote()->id, last.id);
  runLoopUntil([&] {
    auto* row = tree.rowAt(count - 1);
    return row && row->get_style_context()->has_class("aichat-selected");
  });

  // A new conversation, made with the list at its end, comes into view at the top.
  control<Gtk::Button>("aichat.new_chat").clicked();
  runLoopUntil([&] {
    auto* row = tree.rowAt(0);
    return tree.size() == count + 1 && row &&
           row->get_style_context()->has_class("aichat-selected") &&
           row->get_accessible()->get_name() == "New Chat";
  });
}

// Ids that begin with another's (a notebook from elsewhere may hold any ids): a folder inside
// one whose id starts with its own is shown, and so is what it holds.
TEST_F(AIChatViewTest, AFolderIsShownInsideOneWhoseIdBeginsWithItsOwn) {
  runUntilDone(database.initialize());
  runUntilDone(database.closeCurrentDatabase());
  {
    database::SqliteConnection db(notebookFile().string());
    const char* nodes[][4] = {
        {"123", "Outer", "1", "0"}, {"12", "Inner", "1", "123"}, {"1", "Deep", "0", "12"}};
    for (const auto& node : nodes)
      db.execute(
          "INSERT INTO titleitems (id, title, is_folder, parent_id, content, tags, created_at, "
          "updated_at) VALUES (?, ?, ?, ?, '', NULL, '2020-01-01T00:00:00.000', "
          "'2020-01-01T00:00:00.000')",
          {std::string(node[0]), std::string(node[1]), std::int64_t{std::stoi(node[2])},
           std::string(node[3])});
  }
  openWindow();
  for (const char* folder : {"123", "12"}) {
    page->state().toggleFolderExpansion(runUntilDone(database.getNote("Default", folder)));
    runLoopUntil([&] { return page->state().folderChildren().count(folder) > 0; });
    drain();
  }
  const auto titles = treeTitles();
  for (const char* title : {"Outer", "Inner", "Deep"})
    EXPECT_NE(std::find(titles.begin(), titles.end(), title), titles.end()) << title;
}

TEST_F(AIChatViewTest, AQuestionSentIsAnsweredWhileTheStopButtonShowsAndTitlesTheChat) {
  auto& send = sendHeld("What is the weather like");
  auto& input = control<Gtk::TextView>("aichat.input");
  EXPECT_EQ(input.get_buffer()->get_text(), "") << "the input lets go of a sent question";
  EXPECT_EQ(send.get_tooltip_text(), "Stop") << "the stop button while the answer streams";
  EXPECT_FALSE(control<Gtk::Button>("aichat.clear_all").get_sensitive());
  EXPECT_EQ(typingLabels(), std::vector<std::string>{"Typing..."})
      << "beside the spinner of the answer awaited";

  standin.releaseStalls();
  runLoopUntil([&] {
    auto shown = shownMessages();
    return !shown.empty() && shown.back() == "Hello, world";
  });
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
  // Each place is shown whole once laid out: no spacer left in view.
  auto filled = [&] {
    runLoopUntil([&] {
      drain();
      return list.coversView();
    });
  };
  filled();

  list.adjustment()->set_value(0);
  runLoopUntil([&] {
    auto shown = shownMessages();  // none for a moment while the rows there are built
    return !shown.empty() && shown.front() == messages[0]["content"];
  });
  EXPECT_LT(list.builtRows(), 60u) << "rows far away are let go";
  filled();
  // Half way down, where no row was built before.
  auto adjustment = list.adjustment();
  adjustment->set_value(adjustment->get_upper() / 2);
  filled();
  EXPECT_LT(list.builtRows(), 60u);
}

// A conversation deleted while open, and another opened next whose answer is as long and ends
// as the first one's did: its process (and its answer's text) may take the places in memory of
// those that went, but the list shows the other conversation's text, not the first one's.
TEST_F(AIChatViewTest, TheConversationOpenedAfterADeletedOneShowsItsOwnText) {
  openWindow();
  std::string lines;
  for (int i = 0; i < 300; ++i) lines += "Line " + std::to_string(i) + " of the answer\n";
  auto store = [&](const std::string& title, const std::string& answer) {
    const auto id = storeNode(title, "0", false);
    nlohmann::json messages = {{{"role", "user"}, {"content", "Q"}},
                               {{"role", "assistant"}, {"content", answer}}};
    runUntilDone(database.saveConversation("Default", id, "gpt-4", messages.dump()));
    return runUntilDone(database.getNote("Default", id));
  };
  const std::string second = "Other answer\n" + lines;
  const Note doomed = store("First", "First answer\n" + lines), next = store("Second", second);
  auto& list = control<MessageList>("aichat.message_list");
  auto shownAnswer = [&] {
    list.adjustment()->set_value(0);
    drain();
    auto shown = shownMessages();
    return shown.size() == 2 ? shown[1] : "";
  };
  runUntilDone(page->state().selectNote(doomed));
  waitForConversation(page->state());
  runLoopUntil([&] { return shownAnswer().starts_with("First answer"); });
  runUntilDone(page->state().deleteNote(doomed));
  settle();
  runUntilDone(page->state().selectNote(next));
  waitForConversation(page->state());
  runLoopUntil([&] { return !shownAnswer().empty(); });
  EXPECT_TRUE(second.starts_with(shownAnswer())) << shownAnswer().substr(0, 40);
}

// A conversation opened while the store is still busy says that it is on its way, not that
// it is empty; once read, its messages replace the notice.
TEST_F(AIChatViewTest, AConversationOnItsWayFromTheStoreSaysSoUntilItIsShown) {
  openWindow();
  const auto id = storeNode("Stored chat", "0", false);
  nlohmann::json messages = {{{"role", "user"}, {"content", "Stored question"}},
                             {{"role", "assistant"}, {"content", "Stored answer"}}};
  runUntilDone(database.saveConversation("Default", id, "gpt-4", messages.dump()));
  const Note stored = runUntilDone(database.getNote("Default", id));
  auto& placeholder = control<Gtk::Label>("aichat.placeholder");
  std::optional<Task<int>> hold;
  auto release = holdStore(hold);
  spawn(page->state().selectNote(stored));
  drain();
  EXPECT_TRUE(placeholder.get_mapped());
  EXPECT_EQ(placeholder.get_text(), "Loading the conversation...");
  release->set_value();
  runUntilDone(std::move(*hold));
  waitForConversation(page->state());
  drain();
  EXPECT_FALSE(placeholder.get_mapped());
  EXPECT_EQ(shownMessages(), (std::vector<std::string>{"Stored question", "Stored answer"}));
}

// Leaving a long conversation for one still on its way from the store: the list lets go of
// the first at once, so nothing it builds meanwhile reads a conversation that has been freed,
// and going back shows the first whole.
TEST_F(AIChatViewTest, ALeftConversationIsNoLongerReadWhileTheNextOneLoads) {
  openWindow();
  std::string answer;
  for (int i = 0; i < 400; ++i)
    answer += "Paragraph " + std::to_string(i) + ": " + std::string(180, 'x') + "\n\n";
  const auto longId = storeNode("Long", "0", false);
  const auto shortId = storeNode("Short", "0", false);
  runUntilDone(
      database.saveConversation("Default", longId, "gpt-4",
                                nlohmann::json{{{"role", "user"}, {"content", "Q"}},
                                               {{"role", "assistant"}, {"content", answer}}}
                                    .dump()));
  runUntilDone(database.saveConversation(
      "Default", shortId, "gpt-4",
      nlohmann::json{{{"role", "user"}, {"content", "Short question"}}}.dump()));
  const Note longNote = runUntilDone(database.getNote("Default", longId));
  const Note shortNote = runUntilDone(database.getNote("Default", shortId));
  auto& list = control<MessageList>("aichat.message_list");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    runUntilDone(page->state().selectNote(longNote));
    runLoopUntil([&] { return list.size() == 2 && list.renderedSegments() > 0; });
    std::optional<Task<int>> hold;
    auto release = holdStore(hold);
    spawn(page->state().selectNote(shortNote));
    drain();
    EXPECT_EQ(list.size(), 0u) << "the left conversation's parts are let go";
    EXPECT_EQ(list.renderedSegments(), 0u);
    // The column's pending work runs with nothing of the left conversation to read.
    list.adjustment()->set_value(0);
    drain();
    release->set_value();
    runUntilDone(std::move(*hold));
    waitForConversation(page->state());
    drain();
    EXPECT_EQ(shownMessages(), (std::vector<std::string>{"Short question"}));
  }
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
  const size_t segments = markdown::markdownSegments(answer).size();
  ASSERT_GT(segments, 10u);
  // Laid out and shown at its end (the segments far from it are not rendered from the start).
  runLoopUntil(
      [&] { return list.renderedSegments() < segments && list.adjustment()->get_value() > 0; });
  EXPECT_EQ(shownMessages().back().rfind("Paragraph 0:", 0), std::string::npos)
      << "far above the view";

  list.adjustment()->set_value(0);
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
