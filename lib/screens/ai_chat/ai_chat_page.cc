#include "lib/screens/ai_chat/ai_chat_page.h"

#include <chrono>

#include "lib/markdown_renderer/markdown_view.h"
#include "lib/ui/confirm_dialog.h"
#include "lib/ui/control_names.h"
#include "lib/ui/snackbar.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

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
  hooks.scrollToEnd = [this] {
    scrollWait_.disconnect();
    scrollWait_ = Glib::signal_idle().connect([this] {
      auto adjustment = messageScroll_.get_vadjustment();
      adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
      return false;
    });
  };
  state_ = std::make_unique<AIChatPageState>(std::move(hooks), std::move(deps));

  buildTreePane();
  buildChatPane();
  panes_.pack1(tree_, false, false);
  panes_.pack2(chat_, true, false);
  panes_.set_position(250);
  tree_.set_size_request(250, -1);
  chat_.set_size_request(600, -1);
  pack_start(panes_, true, true);
  show_all();
  panes_.hide();  // the page stays blank while it sets up
  applyTexts();
  state_->setUp();
}

AIChatPage::~AIChatPage() {
  pendingRedraw_.disconnect();
  scrollWait_.disconnect();
  endLifetime();
  state_.reset();  // reports of running answers now go nowhere; the answers still save
}

void AIChatPage::buildChatPane() {
  chat_.get_style_context()->add_class("aichat-chat");
  title_.get_style_context()->add_class("aichat-title");
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  updated_.get_style_context()->add_class("aichat-updated");
  updated_.set_halign(Gtk::ALIGN_END);
  titleBar_.pack_start(title_, true, true);
  titleBar_.pack_end(updated_, false, false);
  titleBar_.set_border_width(8);
  chat_.pack_start(titleBar_, false, false);
  chat_.pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);

  placeholder_.get_style_context()->add_class("aichat-placeholder");
  ui::nameControl(placeholder_, "aichat.placeholder", "");
  messages_.set_border_width(16);
  messageScroll_.add(messages_);
  messageScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  ui::nameControl(messages_, "aichat.messages", "");
  messageArea_.add(placeholder_, "placeholder");
  messageArea_.add(messageScroll_, "messages");
  chat_.pack_start(messageArea_, true, true);
  chat_.pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);

  input_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  input_.get_style_context()->add_class("aichat-input");
  input_.signal_key_press_event().connect(sigc::mem_fun(*this, &AIChatPage::onInputKey), false);
  input_.get_buffer()->signal_changed().connect([this] { scheduleRedraw(); });
  inputScroll_.add(input_);
  inputScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  inputScroll_.set_min_content_height(60);
  inputScroll_.set_max_content_height(480);
  inputScroll_.set_propagate_natural_height(true);
  sendButton_.setName("aichat.send");
  sendButton_.signal_clicked().connect([this] {
    state_->clickOnSend(state_->isBusy(), input_.get_buffer()->get_text());
  });
  inputRow_.pack_start(inputScroll_, true, true);
  inputRow_.pack_end(sendButton_, false, false);
  inputRow_.set_border_width(8);
  chat_.pack_start(inputRow_, false, false);

  modelPicker_.set_size_request(240, 40);
  modelPicker_.signalSelected().connect([this](const std::string& id) {
    if (id == "custom_model") {
      redraw();  // the models page lives in the AI settings; the picker stays on the model
      return;
    }
    state_->chooseModel(id);
  });
  clearAll_.setName("aichat.clear_all");
  clearAll_.signal_clicked().connect([this] { spawn(clearAll()); });
  toolRow_.pack_start(loadingModels_, false, false);
  toolRow_.pack_start(modelPicker_, false, false);
  toolRow_.pack_end(clearAll_, false, false);
  toolRow_.set_border_width(8);
  chat_.pack_start(toolRow_, false, false);
}

void AIChatPage::applyTexts() {
  ui::nameControl(input_, "aichat.input", tr("aichatpage.type_message"));
  ui::nameControl(modelPicker_, "aichat.model", tr("aichat.loading_models"));
  ui::nameControl(loadingModels_, "aichat.loading_models", tr("aichat.loading_models"));
  loadingModels_.set_text(tr("aichat.loading_models"));
  clearAll_.setTooltipText(tr("aichatpage.clear_all_messages"));
  chatsLabel_.set_text(tr("aichatpage.chats"));
  newFolder_.setTooltipText(tr("aichatpage.new_folder"));
  newChat_.setTooltipText(tr("aichatpage.new_chat"));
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
  if (!state_) return;
  if (state_->isLoading()) return;
  panes_.show();
  redrawTree();
  redrawChat();
}

void AIChatPage::redrawChat() {
  const bool open = state_->isConversationOpen();
  const bool busy = state_->isBusy();
  title_.set_text(state_->selectedNote() ? state_->selectedNote()->title : "");
  auto process = state_->process();
  updated_.set_text(process && process->updatedAt()
                        ? AIChatPageState::formatDateTime(*process->updatedAt(), nowMs())
                        : " ");
  input_.set_sensitive(open);
  sendButton_.set_sensitive(open);
  sendButton_.setIconName(busy ? "media-playback-stop-symbolic" : "mail-send-symbolic");
  sendButton_.setTooltipText(tr(busy ? "aichat.stop" : "aichat.send"));
  auto style = sendButton_.get_style_context();
  if (busy)
    style->add_class("aichat-stop");
  else
    style->remove_class("aichat-stop");
  clearAll_.set_sensitive(open && !busy);

  const auto& models = state_->models();
  const bool haveModels = models && !models->empty();
  loadingModels_.set_visible(!haveModels);
  modelPicker_.set_visible(haveModels);
  if (haveModels) {
    std::vector<ui::Dropdown::Item> items;
    for (const auto& m : *models) items.push_back({m.id, m.productName});
    modelPicker_.setItems(items);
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
  if (!state_->isConversationOpen() || !process || process->messages().empty()) {
    placeholder_.set_text(tr(state_->isConversationOpen() ? "aichat.no_messages" : "aichat.select_chat"));
    messageArea_.set_visible_child(placeholder_);
    return;
  }
  const auto& list = process->messages();
  if (shownProcess_ != process.get() || messageRows_.size() > list.size()) {
    messageRows_.clear();  // each row leaves the list as it goes
    shownProcess_ = process.get();
  }
  const bool busy = process->isProcessing();
  for (size_t i = 0; i < list.size(); ++i) {
    if (i == messageRows_.size()) {
      auto box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
      auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
      auto* label = Gtk::make_managed<Gtk::Label>();
      label->get_style_context()->add_class("aichat-author");
      auto* typing = Gtk::make_managed<Gtk::Label>();
      typing->get_style_context()->add_class("aichat-typing");
      header->pack_start(*label, false, false);
      header->pack_start(*typing, false, false);
      auto* content = Gtk::make_managed<markdown::MarkdownView>();
      box->pack_start(*header, false, false);
      box->pack_start(*content, false, false);
      box->get_style_context()->add_class("aichat-message");
      box->set_name("aichat.message");
      messages_.pack_start(*box, false, false);
      box->show_all();
      messageRows_.push_back({std::move(box), label, typing, content});
    }
    const auto& message = list[i];
    auto& row = messageRows_[i];
    const auto role = textOf(message, "role");
    std::string who = role == "user" ? tr("aichat.you") : role == "system" ? tr("aichat.system") : "";
    if (who.empty()) {
      who = textOf(message, "modelName");
      if (who.empty() && state_->selectedModel()) who = state_->selectedModel()->productName;
      if (who.empty()) who = tr("aichat.ai");
    }
    row.label->set_text(who);
    const bool typing = busy && i + 1 == list.size() && role != "user";
    row.typing->set_text(tr("aichat.typing"));
    row.typing->set_visible(typing);
    const auto content = textOf(message, "content");
    if (row.content->markdown() != content) row.content->setMarkdown(content);
  }
  messageArea_.set_visible_child(messageScroll_);
}

bool AIChatPage::onInputKey(GdkEventKey* event) {
  if (event->keyval != GDK_KEY_Return) return false;
  if (event->state & GDK_SHIFT_MASK) {
    auto buffer = input_.get_buffer();
    Gtk::TextIter start, end;
    if (buffer->get_selection_bounds(start, end)) buffer->erase(start, end);
    buffer->insert_at_cursor("\n");
    return true;
  }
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
  if (!alive || !confirmed) co_return;
  state_->clearAllMessages();
}

}  // namespace corvelo
