// The notebook and its tree: loading levels, selection, and the operations on nodes.
#include <algorithm>
#include <exception>
#include <set>

#include "lib/screens/ai_chat/ai_chat_page_state.h"
#include "lib/screens/ai_chat/chat_text.h"
#include "lib/screens/ai_chat/live_conversations.h"
#include "lib/services/database/date_time.h"
#include "lib/services/database_service.h"
#include "lib/services/readable_error.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

// Joins with a newline between entries and none before the first, so {"a", "b"} becomes "a\nb" and
// an empty list gives "".
std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// Builds an unsaved node with empty content and equal created and updated times; the id stays
// unset, and callers take it from insertNote's answer.
Note newNode(std::string title, std::string parentId, int64_t isFolder, std::string notebookId) {
  Note note;
  note.title = std::move(title);
  note.content = "";
  note.parentId = std::move(parentId);
  note.isFolder = isFolder;
  note.notebookId = std::move(notebookId);
  note.createdAt = note.updatedAt = database::DateTime::now();
  return note;
}

}  // namespace

// Reads the store's notebooks, makes "Default" when there are none, then opens each one. A failure
// reading the list propagates to the caller's storeValue.
Task<std::vector<Notebook>> AIChatPageState::openNotebooks() {
  auto alive = lifetime_.token();
  auto read = database_->getNotebooks();
  auto list = co_await read;
  // A page gone during the read creates nothing and shows nothing.
  if (!alive) co_return list;
  if (list.empty()) {
    Notebook notebook{"Default", "Default", "local"};
    auto create = database_->createNotebook(notebook);
    try {
      co_await create;
    } catch (...) {
      // Said here, and then by the notebooks' own notice.
      if (alive) showError("Error creating notebook: " + errorText(std::current_exception()));
      // Rethrown so that loadNotebooks' storeValue also reports the failure and lists no
      // notebooks.
      throw;
    }
    if (!alive) co_return list;
    // The new notebook becomes the remembered one, so loadNotebooks picks it on its next read.
    spawn(AppSetting::setUserStringConfig("last_notebook_id", "Default"));
    list.push_back(notebook);
  }
  // One notebook that does not open is named and left out; the others are still listed.
  std::vector<Notebook> opened;
  std::vector<std::string> skipped;
  for (const auto& notebook : list) {
    // Each open is awaited and judged on its own, so one broken notebook costs only its own entry.
    auto open = database_->initializeNotebookDb(notebook.id);
    try {
      co_await open;
      opened.push_back(notebook);
    } catch (...) {
      skipped.push_back(readableError(std::current_exception()));
    }
    if (!alive) co_return opened;
  }
  // Damaged notebooks are added to the same notice as those that did not open, so the user sees
  // one error listing them all.
  auto damagedRead = database_->getDamagedNotebooks();
  if (auto damaged = damagedNotebooksText(co_await damagedRead); !damaged.empty())
    skipped.push_back(std::move(damaged));
  if (!alive) co_return opened;
  if (!skipped.empty()) showError(joinedLines(skipped));
  co_return opened;
}

// The selection is cleared before reading, so a notebook chosen while the list loads is seen below
// and not overridden.
Task<void> AIChatPageState::loadNotebooks() {
  auto alive = lifetime_.token();
  selectedNotebook_.reset();
  auto open = openNotebooks();
  auto opened = co_await storeValue(std::move(open), "aichatpage.errors.load_notebooks");
  if (!opened) co_return;
  notebooks_ = *opened;
  refresh();
  if (notebooks_.empty() || selectedNotebook_) co_return;
  // Falls back to the first notebook when the remembered id is empty or matches none; "Default" is
  // asked for when nothing was remembered.
  auto remembered = AppSetting::getUserStringConfig("last_notebook_id", "Default");
  auto last = co_await remembered;
  if (!alive) co_return;
  Notebook chosen = notebooks_.front();
  for (const auto& n : notebooks_)
    if (!last.empty() && n.id == last) {
      chosen = n;
      break;
    }
  co_await selectNotebook(chosen);
}

// The store switches first; on failure the page keeps its old notebook and nothing else changes.
Task<void> AIChatPageState::selectNotebook(Notebook notebook) {
  auto alive = lifetime_.token();
  auto open = database_->selectNotebook(notebook);
  if (!co_await storeStep(std::move(open))) co_return;
  selectedNotebook_ = notebook;
  selectedNote_.reset();
  // Moving the serial makes a pending createNewNote or selection restore see that the user has
  // chosen since.
  ++selectionSerial_;
  refresh();
  spawn(loadNotes());
  // Both are started without waiting, so the title bar shows the notebook before its nodes arrive.
  spawn(AppSetting::setUserStringConfig("last_notebook_id", notebook.id));
}

Task<void> AIChatPageState::loadNotes(bool restoreSelection) {
  auto alive = lifetime_.token();
  isSearching_ = false;
  if (!selectedNotebook_) {
    showError(trParams("aichatpage.errors.load_chats", {{"error", "No notebook selected"}}));
    co_return;
  }
  const auto serial = selectionSerial_;
  // Counting this read lets a later read, search or end of search make this answer stale.
  const auto topLevel = ++topLevelSerial_;
  const std::string notebookId = selectedNotebook_->id;
  // Parent "0" is the top level; the order follows notesOrderBy_ through orderText.
  auto read = database_->getNotes(notebookId, "0", orderText(notesOrderBy_));
  auto list = co_await storeValue(std::move(read), "aichatpage.errors.load_chats");
  if (!list) co_return;
  // Another notebook was chosen meanwhile: its own load shows its nodes.
  if (!selectedNotebook_ || selectedNotebook_->id != notebookId) co_return;
  // A later read or search of the top level shows its own answer.
  if (topLevel != topLevelSerial_) co_return;
  notes_ = std::move(*list);  // thousands of nodes: moved, not copied
  isSearching_ = false;
  refresh();
  // With restore off (after a delete) or an empty level, nothing is selected for the user.
  if (notes_.empty() || !restoreSelection) co_return;
  // "-1" stands for no remembered node, which makes the loop below keep the first node.
  auto remembered = AppSetting::getUserStringConfig("last_note_id_" + notebookId, "-1");
  auto last = co_await remembered;
  if (!alive) co_return;
  // A selection made meanwhile is the user's; the restore does not override it. A later read
  // of the top level (or a search, or a new conversation) chooses for itself.
  if (serial != selectionSerial_ && selectedNote_) co_return;
  if (topLevel != topLevelSerial_ || notes_.empty()) co_return;
  Note chosen = notes_.front();
  for (const auto& n : notes_)
    if (last != "-1" && n.id == last) {
      chosen = n;
      break;
    }
  co_await selectNote(chosen);
}

Task<void> AIChatPageState::loadFolderChildren(Note folder) {
  // Folders without an id, or a page without a notebook, have no children to read.
  if (!folder.id || !selectedNotebook_) co_return;
  auto read = database_->getNotes(selectedNotebook_->id, *folder.id, orderText(notesOrderBy_));
  auto children = co_await storeValue(std::move(read), "aichatpage.errors.load_folder_children");
  if (!children) co_return;
  // Replaces the cached level whole, so removed children disappear too.
  folderChildren_[*folder.id] = std::move(*children);
  refresh();
}

void AIChatPageState::toggleFolderExpansion(const Note& folder) {
  if (!folder.isFolderNote() || !folder.id) return;
  // erase gives 0 when the folder was collapsed: it then opens and reads its children; closing
  // keeps the cached children.
  if (expandedFolders_.erase(*folder.id) == 0) {
    expandedFolders_.insert(*folder.id);
    spawn(loadFolderChildren(folder));
  }
  refresh();
}

Task<void> AIChatPageState::selectNote(Note note) {
  // Choosing the node already selected does nothing, so its conversation is not loaded again.
  if (!note.id || (selectedNote_ && selectedNote_->id == note.id)) co_return;
  if (selectedNotebook_)
    spawn(AppSetting::setUserStringConfig("last_note_id_" + selectedNotebook_->id, *note.id));
  ++selectionSerial_;
  // A folder only becomes the selection: the open conversation's process and the model stay as
  // they are.
  if (note.isFolderNote()) {
    selectedNote_ = note;
    refresh();
    co_return;
  }
  // The model shown so far is the last conversation's until this one reports its own.
  modelSettledFor_.clear();
  // The previous conversation's process is handled before the selection moves, while its id is
  // still known.
  if (selectedNote_ && selectedNote_->id) {
    auto it = chatProcesses_.find(*selectedNote_->id);
    // An idle process goes so that the conversation is read afresh next time; a streaming
    // one stays to finish and save.
    if (it != chatProcesses_.end() && !it->second->isProcessing()) chatProcesses_.erase(it);
  }
  selectedNote_ = note;
  refresh();
  co_await loadConversation();
}

Task<void> AIChatPageState::reloadNote(Note node, bool clearSelection) {
  auto alive = lifetime_.token();
  // After a deletion the selection stays as it is (or cleared), not restored to another node.
  const bool restore = !clearSelection;
  // Only the level that holds the node is read: the top level, or the parent folder when it is
  // expanded, since collapsed folders show no children.
  if (node.parentId == "0") {
    co_await loadNotes(restore);
  } else if (selectedNotebook_) {
    std::optional<Note> parent;
    try {
      auto read = database_->getNote(selectedNotebook_->id, node.parentId);
      parent = co_await read;
    } catch (...) {
      // A failed read counts as a parent that no longer exists.
      parent.reset();  // the parent is gone: the top level shows what the store holds
    }
    if (!alive) co_return;
    if (!parent)
      co_await loadNotes(restore);
    else if (parent->id && expandedFolders_.count(*parent->id))
      co_await loadFolderChildren(*parent);
  }
  if (!alive) co_return;
  // Only the node itself is checked; deleteNote clears a selected descendant beforehand.
  if (selectedNote_ && selectedNote_->id == node.id) {
    if (clearSelection) {
      selectedNote_.reset();
      ++selectionSerial_;
    }
    refresh();
  }
}

Task<void> AIChatPageState::renameNoteTitle(Note node, std::string title) {
  // An empty or unchanged title writes nothing.
  if (title.empty() || title == node.title || !node.id || !selectedNotebook_) co_return;
  auto write = database_->updateNoteTitle(selectedNotebook_->id, *node.id, title);
  if (!co_await storeStep(std::move(write))) co_return;
  NoteChanges changes;
  changes.title = title;
  changes.updatedAt = database::DateTime::now();
  auto renamed = node.copyWith(changes);
  // The selected copy takes the new title at once, so the title bar does not wait for the reload.
  if (selectedNote_ && selectedNote_->id == node.id) selectedNote_ = renamed;
  co_await reloadNote(renamed, false);
}

Task<void> AIChatPageState::createNewNote() {
  auto alive = lifetime_.token();
  if (!selectedNotebook_) co_return;
  const auto notebookId = selectedNotebook_->id;
  std::optional<Note> folder;
  // The new conversation goes into the selected folder, else to the top level; a selected
  // conversation does not count as a folder.
  if (selectedNote_ && selectedNote_->isFolderNote()) folder = selectedNote_;
  // Taken before the insert, so a choice the user makes during the store's work can be detected.
  const auto serial = selectionSerial_;
  auto insert = database_->insertNote(
      notebookId, newNode(tr("aichatpage.new_chat"), folder ? *folder->id : "0", 0, notebookId));
  auto id = co_await storeValue(std::move(insert));
  if (!id) co_return;
  const std::vector<Note>* level = nullptr;
  if (!folder) {
    // Moved by hand, since this read does not go through loadNotes.
    ++topLevelSerial_;  // this read ends a search, whose late answer is then dropped
    auto read = database_->getNotes(notebookId, "0", orderText(notesOrderBy_));
    auto roots = co_await storeValue(std::move(read));
    if (!roots) co_return;
    // insertNote returns only the id, so the node is found by reading its level again.
    notes_ = std::move(*roots);
    isSearching_ = false;
    refresh();
    level = &notes_;
  } else {
    co_await loadFolderChildren(*folder);
    if (!alive) co_return;
    // Expanded after the read, so the level is open and filled when it is shown.
    expandedFolders_.insert(*folder->id);
    refresh();
    auto entry = folderChildren_.find(*folder->id);
    if (entry != folderChildren_.end()) level = &entry->second;
  }
  std::optional<Note> created;
  if (level)
    for (const auto& n : *level)
      if (n.id == *id) created = n;
  if (!created) {
    showError("error: Created note not found");
    co_return;
  }
  // The user chose another node while the store worked: that choice stands.
  if (serial != selectionSerial_) co_return;
  co_await selectNote(*created);
}

Task<void> AIChatPageState::createFolder(std::string name, std::string parentId) {
  if (!selectedNotebook_) co_return;
  // A blank name becomes the translated default title.
  auto title = trimmedText(name);
  if (title.empty()) title = tr("aichatpage.new_folder");
  // An empty parent id places the folder at the top level.
  Note folder = newNode(title, parentId.empty() ? "0" : parentId, 1, selectedNotebook_->id);
  auto insert = database_->insertNote(selectedNotebook_->id, folder);
  auto id = co_await storeValue(std::move(insert));
  if (!id) co_return;
  folder.id = *id;
  // reloadNote would also read the top level here, but loadNotes directly also restores the
  // remembered selection.
  if (folder.parentId == "0")
    co_await loadNotes();
  else
    co_await reloadNote(folder, false);
}

Task<void> AIChatPageState::duplicateNote(Note node) {
  if (!selectedNotebook_ || !node.id) co_return;
  // The copy is placed under the same parent, so reloading the node's level shows it.
  auto copy = database_->duplicateNote(selectedNotebook_->id, *node.id, node.parentId);
  if (!co_await storeValue(std::move(copy))) co_return;
  co_await reloadNote(node, false);
}

Task<void> AIChatPageState::deleteNote(Note node) {
  auto alive = lifetime_.token();
  if (!selectedNotebook_ || !node.id) co_return;
  const auto notebookId = selectedNotebook_->id;
  // The store deletes the node with everything below it, and their conversations, at once.
  auto remove = database_->deleteNote(notebookId, *node.id);
  // The answer lists every id removed: the node and all below it.
  auto deleted = co_await storeValue(std::move(remove));
  if (!alive) co_return;
  const bool ok = deleted.has_value();
  // Processes go only after a confirmed delete; a failed one leaves them running.
  if (ok) dropProcesses(notebookId, *deleted);
  const bool selectedGone = ok && selectedNote_ && selectedNote_->id &&
                            std::find(deleted->begin(), deleted->end(), *selectedNote_->id) !=
                                deleted->end();
  // Example: deleting folder F while its conversation C is open lists C, and C differs from F, so
  // the selection is cleared here; F itself is cleared by reloadNote.
  if (selectedGone && selectedNote_->id != node.id) {
    selectedNote_.reset();
    ++selectionSerial_;
  }
  // On failure the level is still reread, with ok false keeping the selection.
  co_await reloadNote(node, ok);
}

void AIChatPageState::dropProcesses(const std::string& notebookId,
                                    const std::vector<std::string>& noteIds) {
  for (const auto& id : noteIds) {
    // Ids without a process on the page are still passed on, covering processes kept only by
    // LiveConversations.
    chatProcesses_.erase(id);
    LiveConversations::discard(id, notebookId);
  }
}

Task<void> AIChatPageState::performSearch(std::string text) {
  auto query = trimmedText(text);
  // An empty or blank query ends the search by reading the top level again.
  if (query.empty()) {
    refresh();
    co_await loadNotes();
    co_return;
  }
  if (!selectedNotebook_) co_return;
  // Captured before the search so that a choice made while it runs is kept.
  const auto serial = selectionSerial_;
  const auto topLevel = ++topLevelSerial_;
  const auto notebookId = selectedNotebook_->id;
  auto search = database_->searchNotes(notebookId, query);
  auto results = co_await storeValue(std::move(search));
  if (!results) co_return;
  // Ended, searched again or left for another notebook meanwhile: a late answer changes
  // nothing.
  if (topLevel != topLevelSerial_ || !selectedNotebook_ || selectedNotebook_->id != notebookId)
    co_return;
  isSearching_ = true;
  notes_ = std::move(*results);
  // No results: nothing stays selected, so no conversation of the old list stays open.
  if (notes_.empty()) {
    selectedNote_.reset();
    ++selectionSerial_;
  }
  refresh();
  if (notes_.empty() || serial != selectionSerial_) co_return;
  // Started without waiting; the first result is opened unless it already is.
  if (!(selectedNote_ && selectedNote_->id == notes_.front().id)) spawn(selectNote(notes_.front()));
}

Task<void> AIChatPageState::performEndSearch() {
  // loadNotes moves the serial again, so the search is dropped even if that read fails early.
  ++topLevelSerial_;  // a search still running is over now, whatever the reload does
  isSearching_ = false;
  refresh();
  co_await loadNotes();
}

Task<std::optional<Note>> AIChatPageState::newFolderParent() {
  auto alive = lifetime_.token();
  // Nothing selected means only the top level is offered.
  if (!selectedNote_ || !selectedNotebook_) co_return std::nullopt;
  if (selectedNote_->isFolderNote()) co_return selectedNote_;
  // A conversation at the top level has no folder to offer.
  if (selectedNote_->parentId == "0") co_return std::nullopt;
  std::optional<Note> parent;
  try {
    auto read = database_->getNote(selectedNotebook_->id, selectedNote_->parentId);
    parent = co_await read;
  } catch (...) {
    parent.reset();  // then only the top level is offered
  }
  if (!alive) co_return std::nullopt;
  co_return parent;
}

// Depth first: each child is appended, then, for a folder, its contents, so a parent always comes
// before its children. A failed read propagates to the caller.
Task<void> AIChatPageState::appendFolderContents(const std::string& notebookId, const Note& folder,
                                                 std::vector<Note>& into) {
  auto alive = lifetime_.token();
  auto read = database_->getNotes(notebookId, *folder.id, orderText(notesOrderBy_));
  auto children = co_await read;
  for (const auto& child : children) {
    if (!alive) co_return;
    into.push_back(child);
    if (child.isFolderNote() && child.id) co_await appendFolderContents(notebookId, child, into);
  }
}

// Example: top level [A folder, B] with A holding [C folder] and C holding [D] gives A, B, C, D.
Task<std::vector<Note>> AIChatPageState::readWholeTree(std::string notebookId) {
  auto alive = lifetime_.token();
  auto read = database_->getNotes(notebookId, "0", orderText(notesOrderBy_));
  const auto roots = co_await read;
  std::vector<Note> all = roots;
  for (const auto& folder : roots) {
    // A page that went away stops the walk and returns what was read so far.
    if (!alive) co_return all;
    if (folder.isFolderNote() && folder.id) co_await appendFolderContents(notebookId, folder, all);
  }
  co_return all;
}

Task<std::optional<std::vector<Note>>> AIChatPageState::folderTargets(Note node) {
  if (!selectedNotebook_) co_return std::nullopt;
  auto read = readWholeTree(selectedNotebook_->id);
  auto all = co_await storeValue(std::move(read));
  if (!all) co_return std::nullopt;
  // The root target is not a stored node; its id is kRootTargetId, mapped to "0" by
  // parentIdOfTarget.
  Note root;
  root.id = kRootTargetId;
  root.title = tr("aichatpage.root_folder");
  root.parentId = "0";
  root.isFolder = 1;
  std::vector<Note> targets{root};
  // Neither the node itself nor anything below it: a folder cannot go into its own subtree.
  std::set<std::string> excluded{node.id.value_or("")};
  for (const auto& n : *all) {
    if (!n.isFolderNote() || !n.id) continue;
    // Relies on readWholeTree's order: moving F excludes F, then its child folder G (parent F),
    // then G's child H (parent G), as each appears after its parent.
    if (excluded.count(*n.id) || excluded.count(n.parentId)) {
      excluded.insert(*n.id);
      continue;
    }
    targets.push_back(n);
  }
  co_return targets;
}

std::string AIChatPageState::parentIdOfTarget(const std::string& targetId) {
  // "root" and any id shorter than 8 characters give the top level "0"; any other id stands for
  // itself.
  return targetId == kRootTargetId || targetId.size() < 8 ? "0" : targetId;
}

Task<bool> AIChatPageState::moveNote(Note node, std::string targetId) {
  if (!selectedNotebook_ || !node.id) co_return false;
  // Reports success without a store write or reload when the target is the current parent.
  if (targetId == node.parentId) co_return true;  // already there: nothing to write
  const auto parentId = parentIdOfTarget(targetId);
  auto move = database_->moveNoteToParent(selectedNotebook_->id, *node.id, parentId);
  if (!co_await storeStep(std::move(move))) co_return false;
  auto alive = lifetime_.token();
  // The old level is reread first so the node leaves it, then the new level so it appears there.
  co_await reloadNote(node, false);
  if (!alive) co_return true;
  NoteChanges changes;
  changes.parentId = parentId;
  auto moved = node.copyWith(changes);
  // The selected copy gets the new parent so later reloads and newFolderParent use it.
  if (selectedNote_ && selectedNote_->id == node.id) selectedNote_ = moved;
  co_await reloadNote(moved, false);
  co_return true;
}

Task<bool> AIChatPageState::copyNote(Note node, std::string targetId) {
  if (!selectedNotebook_ || !node.id) co_return false;
  const auto parentId = parentIdOfTarget(targetId);
  auto copy = database_->copyNoteToParent(selectedNotebook_->id, node, parentId);
  // The copy's id is not used; only success matters before the target level is reread.
  if (!co_await storeValue(std::move(copy))) co_return false;
  NoteChanges changes;
  changes.parentId = parentId;
  // Rereads the target level, where the copy appears; the source level does not change.
  co_await reloadNote(node.copyWith(changes), false);
  co_return true;
}

}  // namespace corvelo
