// The tree pane of the chat page: header, search, the rows of folders and conversations and
// their context menu.
#include <chrono>

#include "lib/core/async/timer.h"
#include "lib/screens/ai_chat/ai_chat_dialogs.h"
#include "lib/screens/ai_chat/ai_chat_page.h"
#include "lib/screens/ai_chat/chat_text.h"
#include "lib/ui/confirm_dialog.h"
#include "lib/ui/container_children.h"
#include "lib/ui/control_names.h"
#include "lib/utils/app_translations.h"

namespace corvelo {

// Builds the pane from top to bottom: a header with the chats label and two buttons, a separator,
// the search row, the list, and a footer with the settings button. Only the list is packed to
// expand, so it takes all spare height. Because pack_end places the first widget at the far end,
// newChat_ sits rightmost with newFolder_ to its left.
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
  // Pressing Enter in the field and clicking the button while no search runs both start a search
  // with the field's current text.
  auto runSearch = [this] { spawn(state_->performSearch(search_.get_text())); };
  search_.signal_activate().connect(runSearch);
  // While a search runs, the same button ends it instead: the field is cleared first, then the
  // state leaves search mode.
  searchButton_.signal_clicked().connect([this, runSearch] {
    if (!state_->isSearching()) return runSearch();
    search_.set_text("");
    spawn(state_->performEndSearch());
  });
  searchRow_.pack_start(search_, true, true);
  searchRow_.pack_end(searchButton_, false, false);
  searchRow_.set_border_width(8);
  tree_.pack_start(searchRow_, false, false);

  treeList_.set_name("aichat.tree");
  contextMenu_.get_style_context()->add_class("aichat-menu");  // a popup of its own
  tree_.pack_start(treeList_, true, true);
  settings_.setName("aichat.settings");
  settings_.signal_clicked().connect([this] { openSettings(); });
  treeFooter_.pack_end(settings_, false, false);
  treeFooter_.set_border_width(4);
  tree_.pack_start(treeFooter_, false, false);
}

// Runs on every redraw. The button's icon and tooltip follow the search state, and the whole entry
// list is rebuilt from the top-level notes and handed to treeList_ in one call.
void AIChatPage::redrawTree() {
  searchButton_.setIconName(state_->isSearching() ? "window-close-symbolic"
                                                  : "system-search-symbolic");
  searchButton_.setTooltipText(tr(state_->isSearching() ? "aichat.end_search" : "aichat.search"));
  // Reserve sizes for top-level nodes only; expanded folders add more entries beyond that.
  std::vector<TreeList::Entry> entries;
  entries.reserve(state_->notes().size());
  for (const auto& node : state_->notes()) addTreeEntries(node, 0, "", entries);
  treeList_.show(std::move(entries));
}

// Appends the node, then, if it is an expanded folder, its children depth-first, one level deeper
// each time. `path` collects the ancestor ids. For example, an open root "7" with a child "9"
// yields (7, depth 0, path "") and then (9, depth 1, path "/7").
void AIChatPage::addTreeEntries(const Note& node, int depth, const std::string& path,
                                std::vector<TreeList::Entry>& out) const {
  const bool selected = state_->selectedNote() && state_->selectedNote()->id == node.id;
  // A node without an id is never open, so *node.id below is read only when an id exists.
  const bool open = node.id && state_->expandedFolders().count(*node.id);
  out.push_back({&node, depth, open, selected, path});
  if (!open) return;
  // An expanded folder with no entry in folderChildren shows just its own row.
  auto children = state_->folderChildren().find(*node.id);
  if (children == state_->folderChildren().end()) return;
  const std::string below = path + "/" + *node.id;
  for (const auto& child : children->second) {
    // A folder stored as its own ancestor would be shown without end. Whole ids are
    // compared: "/12" is not in "/123".
    if (child.id && (below + "/").find("/" + *child.id + "/") != std::string::npos) continue;
    addTreeEntries(child, depth + 1, below, out);
  }
}

// The menu's items are rebuilt on each popup. Every action captures its own copy of `node` by
// value, so it does not depend on the clicked row staying alive.
void AIChatPage::showContextMenu(const Note& node, GdkEventButton* event) {
  ui::deleteChildren(contextMenu_);
  // Returns the new item so that the caller can style it, as is done for delete below.
  auto add = [this](const std::string& key, const std::string& name, std::function<void()> act) {
    auto* item = Gtk::make_managed<Gtk::MenuItem>(tr(key));
    ui::nameControl(*item, name, tr(key));
    item->signal_activate().connect(std::move(act));
    contextMenu_.append(*item);
    return item;
  };
  add("aichatpage.menu.rename", "aichat.menu.rename", [this, node] { spawn(renameNode(node)); });
  add("aichatpage.menu.duplicate", "aichat.menu.duplicate",
      [this, node] { spawn(duplicateNode(node)); });
  add("aichatpage.menu.copy_to_folder", "aichat.menu.copy_to_folder",
      [this, node] { spawn(moveOrCopyNode(node, false)); });
  add("aichatpage.menu.move_to_folder", "aichat.menu.move_to_folder",
      [this, node] { spawn(moveOrCopyNode(node, true)); });
  auto* remove = add("aichatpage.menu.delete", "aichat.menu.delete",
                     [this, node] { spawn(deleteNode(node)); });
  remove->get_style_context()->add_class("aichat-delete");
  contextMenu_.show_all();
  // popup_at_pointer takes a GdkEvent*, so the button event is passed as that type.
  contextMenu_.popup_at_pointer(reinterpret_cast<GdkEvent*>(event));
}

// After each co_await the page is used only while `alive` holds. The rename goes ahead only on an
// OK response.
Task<void> AIChatPage::renameNode(Note node) {
  auto alive = lifetime();
  auto dialog = std::make_unique<NameDialog>(tr("aichat.rename_title"), tr("aichat.rename_hint"),
                                             node.title, tr("aichat.rename_button"));
  int response = co_await dialog->showAndWait();
  if (!alive || response != Gtk::RESPONSE_OK) co_return;
  // The title is trimmed first, so a name made only of white space arrives as an empty string.
  auto rename = state_->renameNoteTitle(node, trimmedText(dialog->text()));
  co_await rename;
}

Task<void> AIChatPage::duplicateNode(Note node) {
  auto alive = lifetime();
  co_await sleep(std::chrono::milliseconds(100));  // the menu closes first
  if (!alive) co_return;
  auto duplicate = state_->duplicateNote(node);
  co_await duplicate;
}

// Waits the same short delay as duplicate before the confirmation question. The note is deleted
// only if the user confirms and the page still lives.
Task<void> AIChatPage::deleteNode(Note node) {
  auto alive = lifetime();
  co_await sleep(std::chrono::milliseconds(100));
  if (!alive) co_return;
  // A folder goes with everything in it; the question says so.
  ui::ConfirmRequest request{.title = tr("aichatpage.menu.delete_title"),
                             .message = tr("aichatpage.menu.delete_confirm"),
                             .confirmText = tr("common.actions.delete"),
                             .destructive = true};
  bool confirmed = co_await ui::confirm(request);
  if (!alive || !confirmed) co_return;
  auto remove = state_->deleteNote(node);
  co_await remove;
}

// Only a move waits for the delay; a copy goes straight to reading the possible target folders. If
// no targets come back, no dialog is shown.
Task<void> AIChatPage::moveOrCopyNode(Note node, bool move) {
  auto alive = lifetime();
  if (move) {
    co_await sleep(std::chrono::milliseconds(100));
    if (!alive) co_return;
  }
  auto read = state_->folderTargets(node);
  auto targets = co_await read;
  if (!alive || !targets) co_return;
  // The picker calls this with the chosen folder id. It runs the move or copy and returns that
  // result to the dialog. It captures `alive`, so once the page is gone it does nothing and
  // returns false.
  auto confirm = [this, alive, node, move](std::string targetId) -> Task<bool> {
    if (!alive) co_return false;
    if (move) {
      auto moving = state_->moveNote(node, targetId);
      co_return co_await moving;
    }
    auto copying = state_->copyNote(node, targetId);
    co_return co_await copying;
  };
  auto dialog = std::make_unique<FolderPickerDialog>(
      tr(move ? "aichat.move_title" : "aichat.copy_title"),
      tr(move ? "aichat.move_button" : "aichat.copy_button"), std::move(*targets), confirm);
  dialog->set_name(move ? "aichat.move_dialog" : "aichat.copy_dialog");
  // The dialog's response is not read here; the work happens in `confirm`.
  co_await dialog->showAndWait();
}

// First asks the state which parent to offer, then shows the dialog. On OK it creates the folder
// with the name and parent chosen in the dialog.
Task<void> AIChatPage::newFolder() {
  auto alive = lifetime();
  auto offer = state_->newFolderParent();
  auto parent = co_await offer;
  if (!alive) co_return;
  auto dialog = std::make_unique<NewFolderDialog>(parent);
  int response = co_await dialog->showAndWait();
  if (!alive || response != Gtk::RESPONSE_OK) co_return;
  auto create = state_->createFolder(dialog->name(), dialog->parentId());
  co_await create;
}

}  // namespace corvelo
