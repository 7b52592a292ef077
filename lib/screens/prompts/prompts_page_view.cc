/*
 * Builds the prompt editor page and binds it to a PromptsPageState, which holds all of the page's
 * behaviour. The view gives the state hooks to redraw the page, to show the state's title and
 * content buffers in the fields, to show notices as snackbars and to ask before a delete. Clicks
 * and edits flow the other way, as calls to the state and writes into its buffers. A stack shows
 * the spinner while the state reports loading, and the list and editor panes after that. showing_
 * marks the view's own writes into the fields, so their change signals do not feed the same text
 * back into the state.
 */
#include "lib/screens/prompts/prompts_page_view.h"

#include "lib/ui/confirm_dialog.h"
#include "lib/ui/container_children.h"
#include "lib/ui/control_names.h"
#include "lib/ui/icon_button.h"
#include "lib/ui/outside_click.h"
#include "lib/ui/snackbar.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

// Maps the state's two notice kinds onto the two snackbar kinds; every notice stays on screen for
// two seconds.
void showNotice(PromptsPageState::NoticeKind kind, const std::string& text) {
  ui::showSnackbar({.kind = kind == PromptsPageState::NoticeKind::success ? ui::SnackbarKind::success
                                                                          : ui::SnackbarKind::error,
                    .title = text,
                    .duration = std::chrono::seconds(2)});
}

}  // namespace

// Hooks bound to this view carry the state's updates back to it; the notice hook needs no view, so
// it is the free function showNotice.
PromptsPageView::PromptsPageView()
    : PageView("prompts-page", "aisettings.prompts"),
      state_({.redraw = [this] { redraw(); },
              .buffersReset = [this] { showBuffers(); },
              .notice = showNotice,
              .confirmDelete = [this](std::string title, std::string message) {
                return confirmDelete(std::move(title), std::move(message));
              }}) {
  set_border_width(16);
  listTitle_.set_xalign(0);
  listTitle_.get_style_context()->add_class("prompts-heading");
  list_.set_name("prompts.list");
  list_.set_selection_mode(Gtk::SELECTION_SINGLE);
  list_.set_activate_on_single_click(true);
  // A row's index is its position in the list box, which equals the prompt's index because redraw
  // adds one row per prompt in the state's order.
  list_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) { state_.selectPrompt(row->get_index()); });
  listScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  listScroll_.add(list_);
  createNew_.set_image_from_icon_name("list-add-symbolic");
  createNew_.set_always_show_image(true);
  createNew_.signal_clicked().connect([this] { state_.createNewPrompt(); });
  listPane_.set_size_request(200, -1);
  listPane_.pack_start(listTitle_, Gtk::PACK_SHRINK);
  listPane_.pack_start(listScroll_, Gtk::PACK_EXPAND_WIDGET);
  listPane_.pack_start(createNew_, Gtk::PACK_SHRINK);

  editorTitle_.set_xalign(0);
  editorTitle_.set_name("prompts.editor_title");
  editorTitle_.get_style_context()->add_class("prompts-heading");
  titleLabel_.set_xalign(0);
  contentLabel_.set_xalign(0);
  // Skipped while showBuffers fills the entry, so the text being shown is not written straight
  // back into the state's title buffer.
  title_.signal_changed().connect([this] {
    if (!showing_) state_.setTitleBuffer(title_.get_text());
  });
  content_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  // The same guard for the content: setting a text buffer's text also fires this signal.
  content_.get_buffer()->signal_changed().connect([this] {
    if (!showing_) state_.setContentBuffer(content_.get_buffer()->get_text());
  });
  contentScroll_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
  contentScroll_.set_shadow_type(Gtk::SHADOW_IN);
  contentScroll_.add(content_);
  save_.set_halign(Gtk::ALIGN_END);
  save_.get_style_context()->add_class("suggested-action");
  save_.signal_clicked().connect([this] { state_.savePrompt(); });
  editor_.pack_start(editorTitle_, Gtk::PACK_SHRINK);
  editor_.pack_start(titleLabel_, Gtk::PACK_SHRINK);
  editor_.pack_start(title_, Gtk::PACK_SHRINK);
  editor_.pack_start(contentLabel_, Gtk::PACK_SHRINK);
  editor_.pack_start(contentScroll_, Gtk::PACK_EXPAND_WIDGET);
  editor_.pack_start(save_, Gtk::PACK_SHRINK);
  editor_.set_hexpand(true);

  panes_.pack_start(listPane_, Gtk::PACK_SHRINK);
  panes_.pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_VERTICAL), Gtk::PACK_SHRINK);
  panes_.pack_start(editor_, Gtk::PACK_EXPAND_WIDGET);
  loading_.set_halign(Gtk::ALIGN_CENTER);
  loading_.set_valign(Gtk::ALIGN_CENTER);
  stack_.add(loading_, "loading");
  stack_.add(panes_, "prompts");
  pack_start(stack_, Gtk::PACK_EXPAND_WIDGET);
  loading_.setRunning(true);
  applyTexts();
  // The state loads the library; until it reports that it is done, loading() keeps the stack on
  // the spinner.
  spawn(state_.initPrompts());
}

// Sets every translated label and accessible name. The rows carry translated default tags and
// tooltips, so the redraw at the end rebuilds them.
void PromptsPageView::applyTexts() {
  listTitle_.set_text(tr("settings.prompts.list_title"));
  const std::string createText = tr("settings.prompts.create_new");
  createNew_.set_label(createText);
  ui::nameControl(createNew_, "prompts.create_new", createText);
  titleLabel_.set_text(tr("settings.prompts.title_label"));
  ui::nameControl(title_, "prompts.title", titleLabel_.get_text());
  contentLabel_.set_text(tr("settings.prompts.content_label"));
  ui::nameControl(content_, "prompts.content", contentLabel_.get_text());
  const std::string saveText = tr("settings.prompts.save");
  save_.set_label(saveText);
  ui::nameControl(save_, "prompts.save", saveText);
  shownRows_.clear();  // the rows' texts too
  redraw();
}

void PromptsPageView::redraw() {
  bool loading = state_.loading();
  loading_.setRunning(loading);
  stack_.set_visible_child(loading ? static_cast<Gtk::Widget&>(loading_) : panes_);
  // An index below zero means a new prompt is being written, so the heading reads as create-new;
  // any selected prompt shows the edit heading.
  editorTitle_.set_text(tr(state_.selectedIndex() < 0 ? "settings.prompts.create_new" : "settings.prompts.edit"));
  // Rows are made again only when the list changed: a click on a row selects it, and the
  // row must outlive its own activation.
  const auto& prompts = state_.prompts();
  std::vector<std::pair<std::string, bool>> rows;
  for (const PromptEntry& entry : prompts) rows.emplace_back(entry.title, entry.isDefault);
  // Rows are compared by title and default flag. Selecting another prompt changes neither, so the
  // rows are kept and only the selection classes below move.
  if (rows != shownRows_) {
    shownRows_ = std::move(rows);
    ui::deleteChildren(list_);
    for (int i = 0; i < static_cast<int>(prompts.size()); ++i) list_.add(promptRow(i, prompts[i]));
    list_.show_all();
  }
  for (int i = 0; i < static_cast<int>(prompts.size()); ++i) {
    // Each title label is found by the name promptRow gave it, prompts.row.<i>.title; a row
    // without that label is skipped.
    auto* title = ui::findControl<Gtk::Label>(*list_.get_row_at_index(i), "prompts.row." + std::to_string(i) + ".title");
    if (!title) continue;
    if (i == state_.selectedIndex())
      title->get_style_context()->add_class("prompt-selected");
    else
      title->get_style_context()->remove_class("prompt-selected");
  }
  // With -1 there is no row at that index, so the list shows no selection while a new prompt is
  // written.
  if (auto* row = list_.get_row_at_index(state_.selectedIndex()))
    list_.select_row(*row);
  else
    list_.unselect_all();
}

// showing_ stays set across both writes, so neither field's change handler copies the text back
// into the state.
void PromptsPageView::showBuffers() {
  showing_ = true;
  title_.set_text(state_.titleBuffer());
  content_.get_buffer()->set_text(state_.contentBuffer());
  showing_ = false;
}

Gtk::ListBoxRow& PromptsPageView::promptRow(int index, const PromptEntry& entry) {
  const std::string name = "prompts.row." + std::to_string(index);
  auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
  ui::nameControl(*row, name, entry.title);
  row->get_style_context()->add_class("prompt-row");
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  box->set_border_width(6);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* title = Gtk::make_managed<Gtk::Label>(entry.title);
  title->set_name(name + ".title");
  title->set_xalign(0);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  texts->pack_start(*title, Gtk::PACK_SHRINK);
  if (entry.isDefault) {
    auto* tag = Gtk::make_managed<Gtk::Label>(tr("settings.prompts.default"));
    tag->set_xalign(0);
    tag->get_style_context()->add_class("prompt-default-tag");
    texts->pack_start(*tag, Gtk::PACK_SHRINK);
  }
  box->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  auto* remove = Gtk::make_managed<ui::IconButton>("user-trash-symbolic");
  remove->setName(name + ".delete");
  remove->setTooltipText(tr("settings.prompts.delete_button"));
  // Default prompts get an insensitive delete button, so only library prompts can be removed from
  // the list.
  remove->set_sensitive(!entry.isDefault);
  remove->set_valign(Gtk::ALIGN_CENTER);
  // The index is fixed when the row is built, and rows are rebuilt whenever the shown titles or
  // flags change. The state asks for confirmation through its confirmDelete hook.
  remove->signal_clicked().connect([this, index] { spawn(state_.deletePrompt(index)); });
  box->pack_start(*remove, Gtk::PACK_SHRINK);
  row->add(*box);
  return *row;
}

Task<bool> PromptsPageView::confirmDelete(std::string title, std::string message) {
  ui::ConfirmRequest request{.title = std::move(title),
                             .message = std::move(message),
                             .confirmText = tr("settings.prompts.delete_button"),
                             .cancelText = tr("settings.prompts.cancel_button"),
                             .destructive = true};
  auto dialog = std::make_unique<ui::ConfirmDialog>(request);
  // get_toplevel returns the widget itself when the page is in no window, so the cast fails and
  // the dialog has no parent.
  if (auto* parent = dynamic_cast<Gtk::Window*>(get_toplevel())) dialog->set_transient_for(*parent);
  ui::closeOnOutsideClick(*dialog);
  // The dialog lives in the coroutine's frame until the answer arrives; only the OK response
  // counts as a confirmed delete.
  auto wait = dialog->showAndWait();
  int response = co_await wait;
  co_return response == Gtk::RESPONSE_OK;
}

}  // namespace corvelo
