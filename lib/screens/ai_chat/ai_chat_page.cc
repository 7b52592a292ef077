/*
 * Builds the AI chat page view and redraws it from AIChatPageState. The constructor wires the
 * state's hooks to the widgets, builds both panes, hides them while the state loads and then calls
 * setUp. Each state report goes through scheduleRedraw, which merges them into one idle redraw of
 * the tree and chat from the state's current values. Widget handlers pass user actions back to the
 * state (send or stop, model choice, message deletion, clearing) or open dialogs. Coroutine
 * handlers keep a lifetime token and stop if the page went away while they waited.
 */
#include "lib/screens/ai_chat/ai_chat_page.h"

#include <algorithm>
#include <chrono>

#include "lib/dialogs/ai_settings/ai_settings_dialog.h"
#include "lib/screens/ai_chat/chat_text.h"
#include "lib/screens/prompts/prompt_sheet.h"
#include "lib/ui/confirm_dialog.h"
#include "lib/ui/control_names.h"
#include "lib/ui/snackbar.h"
#include "lib/ui/text_view_hint.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

// Id of an extra picker item placed after the real models; choosing it opens the AI settings
// instead of selecting a model.
constexpr const char* kCustomModel = "custom_model";

int64_t nowMs() {
  using namespace std::chrono;
  // Wall-clock milliseconds since the epoch, the scale formatDateTime compares a conversation's
  // update time against.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A label set again to the text it shows would measure itself and have its window laid out
// again; the page redraws at every piece of a streamed answer.
void showText(Gtk::Label& label, const std::string& text) {
  if (label.get_text() != text) label.set_text(text);
}

// Yields "" when the key is missing or not a string, so {"role": 1} gives an empty role.
std::string textOf(const nlohmann::ordered_json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

AIChatPage::AIChatPage() : AIChatPage(AIChatPageState::Dependencies{}) {}

AIChatPage::AIChatPage(AIChatPageState::Dependencies deps) : PageView("aichat-page", "aichat") {
  AIChatPageState::Hooks hooks;
  hooks.refresh = [this] { scheduleRedraw(); };
  hooks.error = [](const std::string& message) {
    ui::showSnackbar({ui::SnackbarKind::error, tr("common.status.error"), message});
  };
  hooks.clearInput = [this] { input_.get_buffer()->set_text(""); };
  hooks.modelListNotice = [this](const std::string& notice) {
    modelListNotice_.set_text(notice);
    // The label is shown only with a notice; set_no_show_all in buildChatPane keeps show_all()
    // from revealing it while it is empty.
    modelListNotice_.set_visible(!notice.empty());
  };
  hooks.scrollToEnd = [this] {
    // After the redraw that shows the report.
    scrollWait_.disconnect();
    // Returning false makes the idle handler run once; the disconnect above keeps only the latest
    // request pending.
    scrollWait_ = Glib::signal_idle().connect([this] {
      messageList_.scrollToEnd();
      return false;
    });
  };
  state_ = std::make_unique<AIChatPageState>(std::move(hooks), std::move(deps));

  buildTreePane();
  buildChatPane();
  panes_.pack1(tree_, false, false);
  panes_.pack2(chat_, true, false);
  // Starts at 250, the least width keepDividerInBounds allows.
  panes_.set_position(250);
  tree_.set_size_request(250, -1);
  chat_.set_size_request(600, -1);
  dividerWatch_ = panes_.property_position().signal_changed().connect(
      sigc::mem_fun(*this, &AIChatPage::keepDividerInBounds));
  pack_start(panes_, true, true);
  show_all();
  panes_.hide();  // the page stays blank while it sets up
  // applyTexts ends in a redraw that returns early while the state is loading; setUp then starts
  // the load, whose refresh shows the panes.
  applyTexts();
  state_->setUp();
}

AIChatPage::~AIChatPage() {
  // Pending idle handlers are cut first so none runs on a page being destroyed; endLifetime then
  // turns the tokens held by running coroutines false.
  pendingRedraw_.disconnect();
  scrollWait_.disconnect();
  dividerWatch_.disconnect();
  endLifetime();
  state_.reset();  // reports of running answers now go nowhere; the answers still save
}

void AIChatPage::buildChatPane() {
  chat_.get_style_context()->add_class("aichat-chat");
  title_.get_style_context()->add_class("aichat-title");
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.set_name("aichat.title");
  updated_.get_style_context()->add_class("aichat-updated");
  updated_.set_halign(Gtk::ALIGN_END);
  titleBar_.pack_start(title_, true, true);
  titleBar_.pack_end(updated_, false, false);
  titleBar_.set_border_width(8);
  chat_.pack_start(titleBar_, false, false);
  chat_.pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);
  modelListNotice_.get_style_context()->add_class("aichat-notice");
  modelListNotice_.set_line_wrap(true);
  modelListNotice_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  modelListNotice_.set_xalign(0);
  modelListNotice_.set_margin_start(8);
  modelListNotice_.set_margin_end(8);
  modelListNotice_.set_margin_top(6);
  modelListNotice_.set_margin_bottom(6);
  modelListNotice_.set_name("aichat.model_list_notice");
  modelListNotice_.set_no_show_all(true);
  chat_.pack_start(modelListNotice_, false, false);

  placeholder_.get_style_context()->add_class("aichat-placeholder");
  ui::nameControl(placeholder_, "aichat.placeholder", "");
  messageArea_.add(placeholder_, "placeholder");
  messageArea_.add(messageList_, "messages");
  chat_.pack_start(messageArea_, true, true);
  chat_.pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);

  input_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  input_.get_style_context()->add_class("aichat-input");
  // The false argument connects before the default handler, so onInputKey sees Return before the
  // text view inserts a line break.
  input_.signal_key_press_event().connect(sigc::mem_fun(*this, &AIChatPage::onInputKey), false);
  input_.get_buffer()->signal_changed().connect([this] { scheduleRedraw(); });
  inputScroll_.add(input_);
  inputScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  inputScroll_.set_min_content_height(60);
  inputScroll_.set_max_content_height(480);
  inputScroll_.set_propagate_natural_height(true);
  sendButton_.setName("aichat.send");
  sendButton_.signal_clicked().connect(
      [this] { state_->clickOnSend(state_->isBusy(), input_.get_buffer()->get_text()); });
  inputRow_.pack_start(inputScroll_, true, true);
  inputRow_.pack_end(sendButton_, false, false);
  inputRow_.set_border_width(8);
  chat_.pack_start(inputRow_, false, false);

  modelPicker_.set_size_request(240, 40);
  modelPicker_.signalSelected().connect([this](const std::string& id) {
    if (id == kCustomModel) {
      // The models live in the AI settings; the picker stays on the current model.
      redraw();
      openSettings();
      return;
    }
    state_->chooseModel(id);
  });
  prompts_.setName("aichat.prompts");
  prompts_.signal_clicked().connect([this] {
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
      // The sheet's callback may come after the page is gone; the token makes it do nothing then.
      auto alive = lifetime();
      showPromptSheet(*window, [this, alive](const std::string& text) {
        if (alive) state_->sendPrompt(text);
      });
    }
  });
  clearAll_.setName("aichat.clear_all");
  clearAll_.signal_clicked().connect([this] { spawn(clearAll()); });
  toolRow_.pack_start(loadingModels_, false, false);
  toolRow_.pack_start(modelPicker_, false, false);
  toolRow_.pack_start(prompts_, false, false);
  toolRow_.pack_end(clearAll_, false, false);
  toolRow_.set_border_width(8);
  chat_.pack_start(toolRow_, false, false);
}

void AIChatPage::applyTexts() {
  ui::nameControl(input_, "aichat.input", tr("aichatpage.type_message"));
  ui::showHintWhenEmpty(input_, tr("aichatpage.type_message"));
  messageList_.setTexts(
      {tr("aichatpage.chatbox.copymessage"), tr("aichatpage.chatbox.delete"), tr("aichat.typing")});
  ui::nameControl(modelPicker_, "aichat.model", tr("aichat.model_picker"));
  ui::nameControl(loadingModels_, "aichat.loading_models", tr("aichat.loading_models"));
  loadingModels_.set_text(tr("aichat.loading_models"));
  clearAll_.setTooltipText(tr("aichatpage.clear_all_messages"));
  prompts_.setTooltipText(tr("aichat.prompts"));
  settings_.setTooltipText(tr("aichatpage.settings"));
  chatsLabel_.set_text(tr("aichatpage.chats"));
  newFolder_.setTooltipText(tr("aichatpage.new_folder"));
  newChat_.setTooltipText(tr("aichatpage.new_chat"));
  treeList_.setTexts({tr("aichat.expand")});
  search_.set_placeholder_text(tr("aichatpage.searchplaceholder"));
  ui::nameControl(search_, "aichat.search", tr("aichatpage.searchplaceholder"));
  redraw();
}

void AIChatPage::scheduleRedraw() {
  if (pendingRedraw_.connected()) return;
  // One redraw per turn of the loop, however many reports arrived in it.
  pendingRedraw_ = Glib::signal_idle().connect([this] {
    redraw();
    return false;
  });
}

void AIChatPage::redraw() {
  // While there is no state or it is still loading the panes stay hidden; the first redraw after
  // loading shows them.
  if (!state_) return;
  if (state_->isLoading()) return;
  panes_.show();
  redrawTree();
  redrawChat();
}

void AIChatPage::redrawChat() {
  const bool open = state_->isConversationOpen();
  const bool busy = state_->isBusy();
  showText(title_, state_->selectedNote() ? oneLineText(state_->selectedNote()->title) : "");
  auto process = state_->process();
  showText(updated_, process && process->updatedAt()
                         ? AIChatPageState::formatDateTime(*process->updatedAt(), nowMs())
                         : " ");
  // While the opened conversation tells its model, the picker and send wait for it.
  const bool settled = !open || state_->isModelSettled();
  input_.set_sensitive(open);
  sendButton_.set_sensitive(open && settled);
  sendButton_.setIconName(busy ? "media-playback-stop-symbolic" : "mail-send-symbolic");
  sendButton_.setTooltipText(tr(busy ? "aichat.stop" : "aichat.send"));
  auto style = sendButton_.get_style_context();
  if (busy)
    style->add_class("aichat-stop");
  else
    style->remove_class("aichat-stop");
  // Clearing is refused while an answer streams into the conversation.
  clearAll_.set_sensitive(open && !busy);

  const auto& models = state_->models();
  const bool haveModels = models && !models->empty();
  // The loading label stands in both while the list is unknown and when it is empty.
  loadingModels_.set_visible(!haveModels);
  modelPicker_.set_visible(haveModels);
  modelPicker_.set_sensitive(settled);
  if (haveModels) {
    std::vector<ui::Dropdown::Item> items;
    for (const auto& m : *models) items.push_back({m.id, m.productName});
    items.push_back({kCustomModel, tr("aichatpage.modelcustom")});
    // Items are reset only when an id or text changed. Redraws come at every streamed piece, and a
    // language change alters the custom item's text, which triggers a reset.
    const bool same =
        items.size() == shownModels_.size() &&
        std::equal(items.begin(), items.end(), shownModels_.begin(),
                   [](const auto& a, const auto& b) { return a.id == b.id && a.text == b.text; });
    if (!same) {
      modelPicker_.setItems(items);
      shownModels_ = std::move(items);
    }
    // Falls back to the first model when none is selected or the selected one is not in the list.
    std::string shown = models->front().id;
    if (const auto& selected = state_->selectedModel())
      for (const auto& m : *models)
        if (m.id == selected->id) shown = m.id;
    modelPicker_.select(shown);
  }
  redrawMessages();
}

void AIChatPage::redrawMessages() {
  auto process = state_->process();
  // There are three placeholder cases: no conversation open, a conversation without a process or
  // not loaded yet, and a loaded one with no messages.
  if (!state_->isConversationOpen() || !process || process->messages().empty()) {
    // A conversation still on its way from the store is not an empty one.
    const char* key = !state_->isConversationOpen()     ? "aichat.select_chat"
                      : !process || !process->loaded() ? "aichat.loading_conversation"
                                                       : "aichat.no_messages";
    placeholder_.set_text(tr(key));
    messageArea_.set_visible_child(placeholder_);
    // The list must not go on building parts of a conversation that is no longer shown.
    messageList_.clear();
    return;
  }
  const bool busy = process->isProcessing();
  // A weak pointer keeps the item callback from holding the conversation alive; a gone
  // conversation or an index past the end yields an empty item.
  std::weak_ptr<Conversation> shown = process;
  auto itemAt = [this, shown](size_t i) {
    MessageList::Item item;
    auto process = shown.lock();
    if (!process || i >= process->messages().size()) return item;
    const auto& list = process->messages();
    const auto& message = list[i];
    item.role = textOf(message, "role");
    if (auto content = message.find("content"); content != message.end() && content->is_string()) {
      item.content = content->get_ref<const std::string&>();
      item.owner = process;
    }
    if (item.role == "user") {
      item.author = tr("aichat.you");
    } else if (item.role == "system") {
      item.author = tr("aichat.system");
    } else {
      item.author = textOf(message, "modelName");
      // The author falls back from the message's modelName to the selected model's product name,
      // then to the generic AI label.
      if (item.author.empty() && state_->selectedModel())
        item.author = state_->selectedModel()->productName;
      if (item.author.empty()) item.author = tr("aichat.ai");
    }
    // Only the last message, when it is not the user's and the answer is still streaming, shows
    // typing. For example, with 3 messages that is i = 2.
    item.typing = process->isProcessing() && i + 1 == list.size() && item.role != "user";
    return item;
  };
  // By the conversation's ids: a process's address may come again for another conversation.
  messageList_.setItems(process->notebookId() + "/" + process->noteId(), process->messages().size(),
                        std::move(itemAt), busy);
  messageArea_.set_visible_child(messageList_);
}

void AIChatPage::openSettings() {
  // Nothing opens when the page is not inside a Gtk::Window.
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel()))
    showAISettingsDialog(*window, AISettingsEntry::models);
}

void AIChatPage::copyMessage(const std::string& content) {
  Gtk::Clipboard::get()->set_text(content);
  ui::showSnackbar({.kind = ui::SnackbarKind::info,
                    .title = tr("aichat.copied"),
                    .duration = std::chrono::seconds(2)});
}

void AIChatPage::keepDividerInBounds() {
  // The tree pane keeps between 250 and the window's width less 646 (the home page's
  // sidebar and the chat pane's least width).
  auto* window = get_toplevel();
  const int windowWidth = window ? window->get_allocated_width() : 0;
  // The upper bound never drops below 250. A 1000 px window allows 354, so a divider at 400 is
  // pulled back to 354. An 800 px window, or no window (width 0), fixes it at 250.
  const int most = std::max(250, windowWidth - 646);
  const int position = panes_.get_position();
  const int kept = std::clamp(position, 250, most);
  // Setting the position only when it changed keeps the position watch from firing itself again
  // with the same value.
  if (kept != position) panes_.set_position(kept);
}

bool AIChatPage::onInputKey(GdkEventKey* event) {
  // Returning false lets every other key reach the text view.
  if (event->keyval != GDK_KEY_Return) return false;
  if (event->state & GDK_SHIFT_MASK) {
    auto buffer = input_.get_buffer();
    Gtk::TextIter start, end;
    if (buffer->get_selection_bounds(start, end)) buffer->erase(start, end);
    // Shift+Return replaces any selection with a line break instead of sending.
    buffer->insert_at_cursor("\n");
    return true;
  }
  // Returning true keeps the text view from also inserting the line break. Plain Return only sends
  // and never stops a running answer: sendMessage returns when the process is busy.
  send();
  return true;
}

void AIChatPage::send() {
  spawn(state_->sendMessage(input_.get_buffer()->get_text()));
}

Task<void> AIChatPage::clearAll() {
  auto alive = lifetime();
  ui::ConfirmRequest request{.title = tr("aichatpage.clear_all_messages"),
                             .message = tr("aichatpage.confirm_clear_all_messages"),
                             .confirmText = tr("common.actions.clean"),
                             .destructive = true};
  bool confirmed = co_await ui::confirm(request);
  // Nothing is cleared when the page was destroyed during the question or the user declined.
  if (!alive || !confirmed) co_return;
  state_->clearAllMessages();
}

}  // namespace corvelo
