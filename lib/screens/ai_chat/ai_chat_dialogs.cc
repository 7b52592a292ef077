/*
 * Builds the chat page's three modal dialogs: a one-field rename, a new-folder form with a parent
 * dropdown, and a folder picker tree. The first two close through the standard OK and Cancel
 * responses, and the caller reads their fields afterwards. The picker instead runs the caller's
 * confirm coroutine from its own button and closes only when that coroutine answers true. Its rows
 * are drawn from targets_, open_ and chosen_, so a row click only changes that state and asks
 * rebuilds_ for a fresh tree.
 */
#include "lib/screens/ai_chat/ai_chat_dialogs.h"

#include "lib/screens/ai_chat/ai_chat_page_state.h"
#include "lib/ui/container_children.h"
#include "lib/ui/control_names.h"
#include "lib/ui/icon_button.h"
#include "lib/utils/app_translations.h"

namespace corvelo {

NameDialog::NameDialog(const std::string& title, const std::string& hint, const std::string& value,
                       const std::string& confirmText)
    : ModalDialog(title, 360, 140) {
  get_style_context()->add_class("aichat-dialog");
  entry_.set_text(value);
  entry_.set_placeholder_text(hint);
  // Together with the default response set to OK below, Enter in the field confirms the dialog as
  // the OK button does.
  entry_.set_activates_default(true);
  ui::nameControl(entry_, "aichat.name_field", hint);
  content().pack_start(entry_, false, false);
  content().set_border_width(12);
  add_button(tr("common.actions.cancel"), Gtk::RESPONSE_CANCEL);
  auto* ok = add_button(confirmText, Gtk::RESPONSE_OK);
  ui::nameControl(*ok, "aichat.name_confirm", confirmText);
  set_default_response(Gtk::RESPONSE_OK);
  entry_.grab_focus();
  show_all_children();
}

NewFolderDialog::NewFolderDialog(const std::optional<Note>& offeredParent)
    : ModalDialog(tr("aichatpage.create_new_folder"), 380, 220) {
  get_style_context()->add_class("aichat-dialog");
  content().set_border_width(12);
  content().set_spacing(8);
  auto* nameLabel = Gtk::make_managed<Gtk::Label>(tr("aichatpage.folder_name"));
  nameLabel->set_xalign(0);
  entry_.set_text(tr("aichatpage.new_folder"));
  entry_.set_activates_default(true);
  ui::nameControl(entry_, "aichat.folder_name", tr("aichatpage.folder_name"));
  parentLabel_.set_text(tr("aichatpage.select_parent_folder"));
  parentLabel_.set_xalign(0);
  parentLabel_.get_style_context()->add_class("aichat-bold");
  // "0" is the root folder's id, the same value parentId() falls back to.
  std::vector<ui::Dropdown::Item> items{{"0", tr("aichatpage.root_folder")}};
  // An offered parent without an id is not listed, so the root is then the only choice.
  if (offeredParent && offeredParent->id)
    items.push_back({*offeredParent->id, offeredParent->title});
  parent_.setItems(items);
  // Preselects the last item: the offered parent when it was added, otherwise the root.
  parent_.select(items.back().id);
  ui::nameControl(parent_, "aichat.folder_parent", tr("aichatpage.select_parent_folder"));
  content().pack_start(*nameLabel, false, false);
  content().pack_start(entry_, false, false);
  content().pack_start(parentLabel_, false, false);
  content().pack_start(parent_, false, false);
  add_button(tr("common.actions.cancel"), Gtk::RESPONSE_CANCEL);
  auto* ok = add_button(tr("aichatpage.create"), Gtk::RESPONSE_OK);
  ui::nameControl(*ok, "aichat.folder_create", tr("aichatpage.create"));
  set_default_response(Gtk::RESPONSE_OK);
  entry_.grab_focus();
  show_all_children();
}

std::string NewFolderDialog::parentId() const {
  auto id = parent_.selectedId();
  // An empty selection becomes "0", so callers always get a parent id, the root at worst.
  return id.empty() ? "0" : id;
}

FolderPickerDialog::FolderPickerDialog(const std::string& title, const std::string& confirmText,
                                       std::vector<Note> targets,
                                       std::function<Task<bool>(std::string)> confirm)
    : ModalDialog(title, 400, 460), targets_(std::move(targets)), confirm_(std::move(confirm)) {
  // onConfirm copies this token before it awaits the store and checks it afterwards, so a dialog
  // destroyed in the meantime is not touched.
  alive_ = lifetime_.token();
  get_style_context()->add_class("aichat-dialog");
  open_.insert(AIChatPageState::kRootTargetId);
  content().set_border_width(8);
  auto* rootBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  rootBox->pack_start(*Gtk::make_managed<Gtk::Image>("folder-symbolic", Gtk::ICON_SIZE_BUTTON),
                      false, false);
  // targets_ must not be empty: its first entry names the root row, and addRows skips it.
  auto* rootTitle = Gtk::make_managed<Gtk::Label>(targets_.front().title);
  rootTitle->get_style_context()->add_class("aichat-bold");
  rootBox->pack_start(*rootTitle, false, false);
  rootRow_.add(*rootBox);
  rootRow_.set_relief(Gtk::RELIEF_NONE);
  ui::nameControl(rootRow_, "aichat.picker.root", targets_.front().title);
  rootRow_.signal_clicked().connect([this] { choose(AIChatPageState::kRootTargetId); });
  content().pack_start(rootRow_, false, false);
  content().pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.add(tree_);
  content().pack_start(scroll_, true, true);
  add_button(tr("common.actions.cancel"), Gtk::RESPONSE_CANCEL);
  // Not a response button: the dialog stays open when the store refuses.
  confirmButton_ = Gtk::make_managed<Gtk::Button>(confirmText);
  ui::nameControl(*confirmButton_, "aichat.picker.confirm", confirmText);
  confirmButton_->signal_clicked().connect([this] { spawn(onConfirm()); });
  get_action_area()->pack_end(*confirmButton_, false, false);
  // The first build runs with chosen_ empty, so the confirm button starts insensitive.
  rebuild();
  show_all_children();
}

FolderPickerDialog::~FolderPickerDialog() = default;

void FolderPickerDialog::choose(const std::string& id) {
  chosen_ = id;
  // Enables confirm at once unless a confirm is already running; the rebuild is only requested
  // because the click may come from a row that the rebuild deletes.
  confirmButton_->set_sensitive(!working_);
  rebuilds_.request();
}

void FolderPickerDialog::rebuild() {
  auto style = rootRow_.get_style_context();
  if (chosen_ == AIChatPageState::kRootTargetId)
    style->add_class("aichat-selected");
  else
    style->remove_class("aichat-selected");
  confirmButton_->set_sensitive(!chosen_.empty() && !working_);
  ui::deleteChildren(tree_);
  // Top-level folders are those whose parentId is "0"; deeper ones are added by recursion from
  // their open parents.
  addRows("0", 0);
  // No row was added, either because there are no folders or because none has an id, so a "no
  // folders" label fills the tree.
  if (tree_.get_children().empty()) {
    auto* none = Gtk::make_managed<Gtk::Label>(tr("aichat.no_folders"));
    none->get_style_context()->add_class("aichat-no-folders");
    ui::nameControl(*none, "aichat.picker.none", tr("aichat.no_folders"));
    none->set_margin_top(16);
    tree_.pack_start(*none, false, false);
  }
  tree_.show_all();
}

void FolderPickerDialog::addRows(const std::string& parentId, int depth) {
  // Starts at 1 to skip the root target. Rows come depth-first: each folder, then its children
  // when it is open. Each level indents 12 px, for example 2 * 12 + 8 = 32 px at depth 2.
  for (size_t i = 1; i < targets_.size(); ++i) {
    const Note& folder = targets_[i];
    if (folder.parentId != parentId || !folder.id) continue;
    const std::string id = *folder.id;
    const bool open = open_.count(id) > 0;
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    row->set_margin_start(depth * 12 + 8);
    auto* toggle =
        Gtk::make_managed<ui::IconButton>(open ? "pan-down-symbolic" : "pan-end-symbolic");
    toggle->setName("aichat.picker.toggle");
    toggle->setTooltipText(tr("aichat.expand"));
    toggle->set_relief(Gtk::RELIEF_NONE);
    toggle->set_size_request(24, 24);
    toggle->signal_clicked().connect([this, id] {
      // erase returns 0 when the id was not open, and the id is then inserted, so each click flips
      // the folder.
      if (!open_.erase(id)) open_.insert(id);
      rebuilds_.request();
    });
    auto* title = Gtk::make_managed<Gtk::Button>();
    auto* label = Gtk::make_managed<Gtk::Label>(folder.title);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_xalign(0);
    title->add(*label);
    title->set_relief(Gtk::RELIEF_NONE);
    title->set_size_request(-1, 40);
    ui::nameControl(*title, "aichat.picker.folder", folder.title);
    if (chosen_ == id) title->get_style_context()->add_class("aichat-selected");
    title->signal_clicked().connect([this, id] { choose(id); });
    row->pack_start(*toggle, false, false);
    row->pack_start(*title, true, true);
    tree_.pack_start(*row, false, false);
    if (open) addRows(id, depth + 1);
  }
}

Task<void> FolderPickerDialog::onConfirm() {
  // Guards against a confirm with nothing chosen and against a second click while the first is
  // awaiting the store.
  if (chosen_.empty() || working_) co_return;
  auto alive = alive_;
  working_ = true;
  confirmButton_->set_sensitive(false);
  auto done = confirm_(chosen_);
  const bool ok = co_await done;
  // The dialog was destroyed during the await, so no member may be used.
  if (!alive) co_return;
  working_ = false;
  confirmButton_->set_sensitive(true);
  // A false answer leaves the dialog open with its button enabled again, so the user can retry or
  // pick another folder.
  if (ok) close(Gtk::RESPONSE_OK);
}

}  // namespace corvelo
