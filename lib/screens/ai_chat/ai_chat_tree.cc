// The notebook and its tree: loading levels, selection, and the operations on nodes.
#include <exception>

#include "lib/screens/ai_chat/ai_chat_page_state.h"
#include "lib/services/database/date_time.h"
#include "lib/services/database_service.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

std::string messageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::string trimmedText(const std::string& text) {
  const char* space = " \t\r\n\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

Task<void> AIChatPageState::loadNotebooks() {
  auto alive = lifetime_.token();
  selectedNotebook_.reset();
  auto list = co_await database_->getNotebooks();
  if (!alive) co_return;
  if (list.empty()) {
    Notebook notebook{"Default", "Default", "local"};
    co_await database_->createNotebook(notebook);
    if (!alive) co_return;
    spawn(AppSetting::setUserStringConfig("last_notebook_id", "Default"));
    list.push_back(notebook);
  }
  for (const auto& notebook : list) {
    co_await database_->initializeNotebookDb(notebook.id);
    if (!alive) co_return;
  }
  notebooks_ = list;
  refresh();
  if (list.empty() || selectedNotebook_) co_return;
  auto last = co_await AppSetting::getUserStringConfig("last_notebook_id", "Default");
  if (!alive) co_return;
  Notebook chosen = list.front();
  for (const auto& n : list)
    if (!last.empty() && n.id == last) {
      chosen = n;
      break;
    }
  co_await selectNotebook(chosen);
}

Task<void> AIChatPageState::selectNotebook(Notebook notebook) {
  auto alive = lifetime_.token();
  co_await database_->selectNotebook(notebook);
  if (!alive) co_return;
  selectedNotebook_ = notebook;
  selectedNote_.reset();
  ++selectionSerial_;
  refresh();
  spawn(loadNotes());
  spawn(AppSetting::setUserStringConfig("last_notebook_id", notebook.id));
}

Task<void> AIChatPageState::loadNotes() {
  auto alive = lifetime_.token();
  if (!selectedNotebook_) co_return;
  const auto notebook = *selectedNotebook_;
  isSearching_ = false;
  const auto serial = selectionSerial_;
  std::exception_ptr failure;
  std::vector<Note> list;
  try {
    list = co_await database_->getNotes(notebook.id, "0", orderText(notesOrderBy_));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (failure) {
    showError("error: " + messageOf(failure));
    co_return;
  }
  notes_ = list;
  refresh();
  if (list.empty()) co_return;
  auto last = co_await AppSetting::getUserStringConfig("last_note_id_" + notebook.id, "-1");
  if (!alive) co_return;
  // A selection made meanwhile is the user's; the restore does not override it.
  if (serial != selectionSerial_ && selectedNote_) co_return;
  Note chosen = list.front();
  for (const auto& n : list)
    if (last != "-1" && n.id == last) {
      chosen = n;
      break;
    }
  co_await selectNote(chosen);
}

Task<void> AIChatPageState::loadFolderChildren(Note folder) {
  auto alive = lifetime_.token();
  if (!folder.id || !selectedNotebook_) co_return;
  auto children =
      co_await database_->getNotes(selectedNotebook_->id, *folder.id, orderText(notesOrderBy_));
  if (!alive) co_return;
  folderChildren_[*folder.id] = std::move(children);
  refresh();
}

void AIChatPageState::toggleFolderExpansion(const Note& folder) {
  if (!folder.isFolderNote() || !folder.id) return;
  if (expandedFolders_.erase(*folder.id) == 0) {
    expandedFolders_.insert(*folder.id);
    spawn(loadFolderChildren(folder));
  }
  refresh();
}

Task<void> AIChatPageState::selectNote(Note note) {
  if (!note.id || (selectedNote_ && selectedNote_->id == note.id)) co_return;
  if (selectedNotebook_)
    spawn(AppSetting::setUserStringConfig("last_note_id_" + selectedNotebook_->id, *note.id));
  ++selectionSerial_;
  if (note.isFolderNote()) {
    selectedNote_ = note;
    refresh();
    co_return;
  }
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
  if (node.parentId == "0") {
    co_await loadNotes();
  } else if (selectedNotebook_) {
    std::optional<Note> parent;
    try {
      parent = co_await database_->getNote(selectedNotebook_->id, node.parentId);
    } catch (...) {
      parent.reset();
    }
    if (!alive) co_return;
    if (!parent)
      co_await loadNotes();
    else if (parent->id && expandedFolders_.count(*parent->id))
      co_await loadFolderChildren(*parent);
  }
  if (!alive) co_return;
  if (selectedNote_ && selectedNote_->id == node.id) {
    if (clearSelection) {
      selectedNote_.reset();
      ++selectionSerial_;
    }
    refresh();
  }
}

Task<void> AIChatPageState::renameNoteTitle(Note node, std::string title) {
  auto alive = lifetime_.token();
  if (title.empty() || title == node.title || !node.id || !selectedNotebook_) co_return;
  std::exception_ptr failure;
  try {
    co_await database_->updateNoteTitle(selectedNotebook_->id, *node.id, title);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (failure) {
    showError("error: " + messageOf(failure));
    co_return;
  }
  NoteChanges changes;
  changes.title = title;
  changes.updatedAt = database::DateTime::now();
  auto renamed = node.copyWith(changes);
  if (selectedNote_ && selectedNote_->id == node.id) selectedNote_ = renamed;
  co_await reloadNote(renamed, false);
}

Task<void> AIChatPageState::createNewNote() {
  auto alive = lifetime_.token();
  if (!selectedNotebook_) co_return;
  const auto notebookId = selectedNotebook_->id;
  std::optional<Note> folder;
  if (selectedNote_ && selectedNote_->isFolderNote()) folder = selectedNote_;
  const auto serial = selectionSerial_;
  std::exception_ptr failure;
  std::optional<Note> created;
  try {
    Note note;
    note.title = tr("aichatpage.new_chat");
    note.content = "";
    note.parentId = folder ? *folder->id : "0";
    note.notebookId = notebookId;
    note.createdAt = note.updatedAt = database::DateTime::now();
    auto id = co_await database_->insertNote(notebookId, note);
    if (!alive) co_return;
    const std::vector<Note>* level = nullptr;
    if (!folder) {
      auto roots = co_await database_->getNotes(notebookId, "0", orderText(notesOrderBy_));
      if (!alive) co_return;
      notes_ = std::move(roots);
      isSearching_ = false;
      refresh();
      level = &notes_;
    } else {
      co_await loadFolderChildren(*folder);
      if (!alive) co_return;
      expandedFolders_.insert(*folder->id);
      refresh();
      auto entry = folderChildren_.find(*folder->id);
      if (entry != folderChildren_.end()) level = &entry->second;
    }
    if (level)
      for (const auto& n : *level)
        if (n.id == id) created = n;
    if (!created) throw std::runtime_error("Created note not found");
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (failure) {
    showError("error: " + messageOf(failure));
    co_return;
  }
  // The user chose another node while the store worked: that choice stands.
  if (serial != selectionSerial_) co_return;
  co_await selectNote(*created);
}

Task<void> AIChatPageState::createFolder(std::string name, std::string parentId) {
  auto alive = lifetime_.token();
  if (!selectedNotebook_) co_return;
  auto title = trimmedText(name);
  if (title.empty()) title = tr("aichatpage.new_folder");
  Note folder;
  folder.title = title;
  folder.content = "";
  folder.parentId = parentId.empty() ? "0" : parentId;
  folder.isFolder = 1;
  folder.notebookId = selectedNotebook_->id;
  folder.createdAt = folder.updatedAt = database::DateTime::now();
  std::exception_ptr failure;
  try {
    folder.id = co_await database_->insertNote(selectedNotebook_->id, folder);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (failure) {
    showError("error: " + messageOf(failure));
    co_return;
  }
  if (folder.parentId == "0")
    co_await loadNotes();
  else
    co_await reloadNote(folder, false);
}

Task<void> AIChatPageState::duplicateNote(Note node) {
  auto alive = lifetime_.token();
  if (!selectedNotebook_ || !node.id) co_return;
  std::exception_ptr failure;
  try {
    co_await database_->duplicateNote(selectedNotebook_->id, *node.id, node.parentId);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (failure) {
    showError("error: " + messageOf(failure));
    co_return;
  }
  co_await reloadNote(node, false);
}

Task<void> AIChatPageState::deleteNote(Note node) {
  auto alive = lifetime_.token();
  if (!selectedNotebook_ || !node.id) co_return;
  const auto notebookId = selectedNotebook_->id;
  // The store deletes one row; a folder's subtree would be left with no way to reach it, so
  // it goes first, deepest nodes first.
  std::vector<std::string> doomed;
  std::exception_ptr failure;
  try {
    std::vector<Note> pending{node};
    while (!pending.empty()) {
      Note current = pending.back();
      pending.pop_back();
      doomed.push_back(*current.id);
      if (!current.isFolderNote()) continue;
      auto children = co_await database_->getNotes(notebookId, *current.id, "updated_at DESC");
      if (!alive) co_return;
      for (auto& child : children)
        if (child.id) pending.push_back(std::move(child));
    }
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
      co_await database_->deleteNote(notebookId, *it);
      if (!alive) co_return;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (failure) showError("error: " + messageOf(failure));
  bool selectedGone = false;
  if (selectedNote_ && selectedNote_->id)
    for (const auto& id : doomed) selectedGone |= (id == *selectedNote_->id && !failure);
  if (selectedGone && selectedNote_->id != node.id) {
    selectedNote_.reset();
    ++selectionSerial_;
  }
  co_await reloadNote(node, !failure);
}

Task<void> AIChatPageState::performSearch(std::string text) {
  auto alive = lifetime_.token();
  auto query = trimmedText(text);
  if (query.empty()) {
    refresh();
    co_await loadNotes();
    co_return;
  }
  if (!selectedNotebook_) co_return;
  const auto serial = selectionSerial_;
  std::exception_ptr failure;
  std::vector<Note> results;
  try {
    results = co_await database_->searchNotes(selectedNotebook_->id, query);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (failure) {
    showError("error: " + messageOf(failure));
    co_return;
  }
  isSearching_ = true;
  notes_ = results;
  if (results.empty()) {
    selectedNote_.reset();
    ++selectionSerial_;
  }
  refresh();
  if (results.empty() || serial != selectionSerial_) co_return;
  if (!(selectedNote_ && selectedNote_->id == results.front().id))
    spawn(selectNote(results.front()));
}

Task<void> AIChatPageState::performEndSearch() {
  refresh();
  co_await loadNotes();
}

}  // namespace corvelo
