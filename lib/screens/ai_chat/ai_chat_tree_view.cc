// The tree pane of the chat page: header, search, the rows of folders and conversations and
// their context menu.
#include "lib/screens/ai_chat/ai_chat_page.h"
#include "lib/ui/confirm_dialog.h"
#include "lib/ui/control_names.h"
#include "lib/ui/modal_dialog.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

// A one-field dialog: the name of a new folder or the new title of a node.
class NameDialog : public ui::ModalDialog {
 public:
  NameDialog(const std::string& title, const std::string& hint, const std::string& value,
             const std::string& confirmText)
      : ModalDialog(title, 360, 140) {
    entry_.set_text(value);
    entry_.set_placeholder_text(hint);
    entry_.set_activates_default(true);
    ui::nameControl(entry_, "aichat.name_field", hint);
    content().pack_start(entry_, false, false);
    content().set_border_width(12);
    add_button(tr("common.actions.cancel"), Gtk::RESPONSE_CANCEL);
    auto* ok = add_button(confirmText, Gtk::RESPONSE_OK);
    ui::nameControl(*ok, "aichat.name_confirm", confirmText);
    set_default_response(Gtk::RESPONSE_OK);
    show_all_children();
  }
  std::string text() const { return entry_.get_text(); }

 private:
  Gtk::Entry entry_;
};

}  // namespace

void AIChatPage::buildTreePane() {
  tree_.get_style_context()->add_class("aichat-tree");
  chatsLabel_.get_style_context()->add_class("aichat-chats");
  newFolder_.setName("aichat.new_folder");
  newChat_.setName("aichat.new_chat");
  newFolder_.signal_clicked().connect([this] { spawn(newFolder()); });
  newChat_.signal_clicked().connect([this] { spawn(state_->createNewNote()); });
  treeHeader_.pack_start(chatsLabel_, false, false);
  treeHeader_.pack_end(newChat_, false, false);
  treeHeader_.pack_end(newFolder_, false, false);
  treeHeader_.set_border_width(8);
  tree_.pack_start(treeHeader_, false, false);
  tree_.pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);

  searchButton_.setName("aichat.search_button");
  auto runSearch = [this] { spawn(state_->performSearch(search_.get_text())); };
  search_.signal_activate().connect(runSearch);
  searchButton_.signal_clicked().connect([this, runSearch] {
    if (!state_->isSearching()) return runSearch();
    search_.set_text("");
    spawn(state_->performEndSearch());
  });
  searchRow_.pack_start(search_, true, true);
  searchRow_.pack_end(searchButton_, false, false);
  searchRow_.set_border_width(8);
  tree_.pack_start(searchRow_, false, false);

  treeList_.set_selection_mode(Gtk::SELECTION_NONE);
  treeList_.set_name("aichat.tree");
  treeList_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
    const auto index = static_cast<size_t>(row->get_index());
    if (index < rowNotes_.size()) spawn(state_->selectNote(rowNotes_[index]));
  });
  treeList_.signal_button_press_event().connect(
      [this](GdkEventButton* event) {
        auto* row = treeList_.get_row_at_y(static_cast<int>(event->y));
        if (!row || static_cast<size_t>(row->get_index()) >= rowNotes_.size()) return false;
        const Note& node = rowNotes_[row->get_index()];
        if (event->button == 3) {
          showContextMenu(node, event);
          return true;
        }
        if (event->type == GDK_2BUTTON_PRESS && node.isFolderNote()) {
          state_->toggleFolderExpansion(node);
          return true;
        }
        return false;
      },
      false);
  treeScroll_.add(treeList_);
  treeScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  tree_.pack_start(treeScroll_, true, true);
}

void AIChatPage::redrawTree() {
  searchButton_.setIconName(state_->isSearching() ? "window-close-symbolic"
                                                  : "system-search-symbolic");
  searchButton_.setTooltipText(tr(state_->isSearching() ? "aichat.end_search" : "aichat.search"));
  for (auto* child : treeList_.get_children()) treeList_.remove(*child);
  rowNotes_.clear();
  for (const auto& node : state_->notes()) addTreeRows(node, 0);
  treeList_.show_all();
}

void AIChatPage::addTreeRows(const Note& node, int depth) {
  auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  box->set_margin_start(depth * 12 + 8);
  const bool open = node.id && state_->expandedFolders().count(*node.id);
  if (node.isFolderNote()) {
    auto* toggle = Gtk::make_managed<ui::IconButton>(open ? "pan-down-symbolic" : "pan-end-symbolic");
    toggle->setName("aichat.tree.toggle");
    toggle->setTooltipText(tr("aichat.expand"));
    toggle->set_relief(Gtk::RELIEF_NONE);
    toggle->signal_clicked().connect([this, node] { state_->toggleFolderExpansion(node); });
    box->pack_start(*toggle, false, false);
  }
  auto* title = Gtk::make_managed<Gtk::Label>(AIChatPageState::displayTitle(node.title));
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  title->set_xalign(0);
  title->set_size_request(-1, 40);
  box->pack_start(*title, true, true);
  row->add(*box);
  ui::nameControl(*row, "aichat.tree.row", node.title);
  if (state_->selectedNote() && state_->selectedNote()->id == node.id)
    row->get_style_context()->add_class("aichat-selected");
  treeList_.append(*row);
  rowNotes_.push_back(node);
  if (!open) return;
  auto children = state_->folderChildren().find(*node.id);
  if (children == state_->folderChildren().end()) return;
  for (const auto& child : children->second) addTreeRows(child, depth + 1);
}

void AIChatPage::showContextMenu(const Note& node, GdkEventButton* event) {
  for (auto* item : contextMenu_.get_children()) contextMenu_.remove(*item);
  auto add = [this](const std::string& key, const std::string& name, std::function<void()> act) {
    auto* item = Gtk::make_managed<Gtk::MenuItem>(tr(key));
    ui::nameControl(*item, name, tr(key));
    item->signal_activate().connect(std::move(act));
    contextMenu_.append(*item);
  };
  add("aichatpage.menu.rename", "aichat.menu.rename", [this, node] { spawn(renameNode(node)); });
  add("aichatpage.menu.duplicate", "aichat.menu.duplicate",
      [this, node] { spawn(state_->duplicateNote(node)); });
  add("aichatpage.menu.delete", "aichat.menu.delete", [this, node] { spawn(deleteNode(node)); });
  contextMenu_.show_all();
  contextMenu_.popup_at_pointer(reinterpret_cast<GdkEvent*>(event));
}

Task<void> AIChatPage::renameNode(Note node) {
  auto alive = lifetime();
  auto dialog = std::make_unique<NameDialog>(tr("aichat.rename_title"), tr("aichat.rename_hint"),
                                             node.title, tr("aichat.rename_button"));
  int response = co_await dialog->showAndWait();
  if (!alive || response != Gtk::RESPONSE_OK) co_return;
  const auto text = dialog->text();
  const char* space = " \t\r\n";
  auto first = text.find_first_not_of(space);
  auto title = first == std::string::npos
                   ? std::string()
                   : text.substr(first, text.find_last_not_of(space) - first + 1);
  co_await state_->renameNoteTitle(node, title);
}

Task<void> AIChatPage::deleteNode(Note node) {
  auto alive = lifetime();
  ui::ConfirmRequest request{.title = tr("aichatpage.menu.delete_title"),
                             .message = tr("aichatpage.menu.delete_confirm"),
                             .confirmText = tr("common.actions.delete"),
                             .destructive = true};
  bool confirmed = co_await ui::confirm(request);
  if (!alive || !confirmed) co_return;
  co_await state_->deleteNote(node);
}

Task<void> AIChatPage::newFolder() {
  auto alive = lifetime();
  // The new folder goes into the selected folder, else to the top level.
  std::string parent = "0";
  if (state_->selectedNote() && state_->selectedNote()->isFolderNote())
    parent = *state_->selectedNote()->id;
  auto dialog = std::make_unique<NameDialog>(tr("aichatpage.create_new_folder"),
                                             tr("aichatpage.folder_name"),
                                             tr("aichatpage.new_folder"), tr("aichatpage.create"));
  int response = co_await dialog->showAndWait();
  if (!alive || response != Gtk::RESPONSE_OK) co_return;
  co_await state_->createFolder(dialog->text(), parent);
}

}  // namespace corvelo
