/*
 * Keeps the text storage page's folder list, name-to-id map, shared grid size, selection and load
 * status, reporting every change through the redraw hook. loadFolders must run first: it reads the
 * grid size from the user settings and reads or seeds the folder list in the store, which gives
 * add, rename and remove the ids they use. Each coroutine takes a lifetime token before its first
 * await and drops its result once the owner is gone. Store failures become snackbars, except
 * during a load or when no folder is left, where the failed flag and text are set instead.
 */
#include "lib/screens/text_storage/text_storage_page_state.h"

#include <algorithm>
#include <stdexcept>

#include "lib/screens/text_storage/text_box_grid_state.h"
#include "lib/utils/app_setting.h"

namespace corvelo {
namespace {

// Names keep the store's order for the tabs; ids maps each name to its row id, so a name found
// twice keeps only the last id.
struct FolderList {
  std::vector<std::string> names;
  std::map<std::string, std::string> ids;
};

}  // namespace

TextStoragePageState::TextStoragePageState(DocumentStore& store, Hooks hooks)
    : store_(store), hooks_(std::move(hooks)) {}

void TextStoragePageState::redraw() const {
  if (hooks_.redraw) hooks_.redraw();
}

void TextStoragePageState::snackbar(const std::string& key, int seconds) const {
  if (hooks_.snackbar) hooks_.snackbar(key, seconds);
}

bool TextStoragePageState::hasFolder(const std::string& name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

void TextStoragePageState::selectTab(int index) {
  // Out-of-range and unchanged indexes are ignored, so the notebook's echo of the current
  // selection causes no redraw.
  if (index < 0 || index >= static_cast<int>(names_.size()) || index == selectedTab_) return;
  selectedTab_ = index;
  redraw();
}

Task<void> TextStoragePageState::loadFolders() {
  auto alive = lifetime_.token();
  if (hooks_.logEvent) hooks_.logEvent("inTxtTMP");
  loading_ = true;
  failed_ = false;
  failureText_.clear();
  redraw();
  // The remote configuration may store any number here: the grid takes only what it offers.
  Task<std::int64_t> storedRows = AppSetting::getUserIntConfig(kRowCountKey, 5);
  const std::int64_t rows = co_await storedRows;
  Task<std::int64_t> storedColumns = AppSetting::getUserIntConfig(kColumnCountKey, 4);
  const std::int64_t columns = co_await storedColumns;
  if (!alive) co_return;
  // With the 1-100 and 1-10 limits, a stored 0 rows becomes 1 and 500 becomes 100.
  rows_ = TextBoxGridState::clampRows(rows);
  columns_ = TextBoxGridState::clampColumns(columns);
  FolderList list;
  try {
    // The lambda runs inside the store; when it finds no folder it creates "Default" in the same
    // run, so a successful load always yields at least one tab.
    Task<FolderList> read = store_.run<FolderList>([](DocumentStore::Tables& tables) {
      FolderList found;
      for (const auto& row : tables.getTxtFolders()) {
        found.names.push_back(DocumentStore::textOf(row, "name"));
        found.ids[found.names.back()] = DocumentStore::textOf(row, "id");
      }
      if (found.names.empty()) {
        found.names.push_back(kDefaultFolder);
        found.ids[kDefaultFolder] = DocumentStore::textOf(tables.createTxtFolder(kDefaultFolder), "id");
      }
      return found;
    });
    list = co_await read;
  } catch (const std::exception& e) {
    if (!alive) co_return;
    loading_ = false;
    failed_ = true;
    failureText_ = DocumentStore::errorText(e);
    names_ = {kDefaultFolder};
    selectedTab_ = 0;
    redraw();
    co_return;
  }
  if (!alive) co_return;
  names_ = std::move(list.names);
  ids_ = std::move(list.ids);
  loading_ = false;
  selectedTab_ = 0;
  redraw();
  // The skipped-notebook notice is asked for once per state object, so a retried load does not
  // repeat it; it comes after the redraw so the tabs show first.
  if (!toldSkippedNotebooks_) {
    toldSkippedNotebooks_ = true;
    co_await tellSkippedNotebooks();
  }
}

Task<void> TextStoragePageState::tellSkippedNotebooks() {
  auto alive = lifetime_.token();
  Task<std::string> read = store_.skippedNotebooksNotice();
  std::string notice = co_await read;
  if (alive && !notice.empty() && hooks_.notice) hooks_.notice(notice);
}

Task<void> TextStoragePageState::addNewFolder(std::string name) {
  auto alive = lifetime_.token();
  // The check is an exact match against names_, so "default" is accepted beside "Default".
  if (hasFolder(name)) {
    snackbar("text_storage.category_exists", 2);
    co_return;
  }
  std::string id;
  try {
    Task<std::string> created = store_.run<std::string>(
        [name](DocumentStore::Tables& tables) { return DocumentStore::textOf(tables.createTxtFolder(name), "id"); });
    id = co_await created;
  } catch (const std::exception&) {
    if (alive) snackbar("text_storage.create_category_failed", 2);
    co_return;
  }
  if (!alive) co_return;
  names_.push_back(name);
  ids_[name] = id;
  // The new folder is appended and becomes the selected tab.
  selectedTab_ = static_cast<int>(names_.size()) - 1;
  redraw();
}

Task<void> TextStoragePageState::renameFolder(std::string oldName, std::string newName) {
  auto alive = lifetime_.token();
  if (hasFolder(newName)) {
    snackbar("text_storage.category_exists", 2);
    co_return;
  }
  try {
    // The id is looked up by name in the store, not in ids_; a name no longer there throws and
    // ends in the rename-failed snackbar.
    Task<void> renamed = store_.run<void>([oldName, newName](DocumentStore::Tables& tables) {
      std::string id;
      for (const auto& row : tables.getTxtFolders()) {
        if (DocumentStore::textOf(row, "name") == oldName) {
          id = DocumentStore::textOf(row, "id");
          break;
        }
      }
      if (id.empty()) throw std::runtime_error("找不到原文件夹");
      tables.renameTxtFolder(id, newName);
    });
    co_await renamed;
  } catch (const std::exception&) {
    if (alive) snackbar("text_storage.rename_category_failed", 3);
    co_return;
  }
  if (!alive) co_return;
  // names_ changes at once, then a full reload refreshes ids_ and moves the selection to the first
  // tab.
  std::replace(names_.begin(), names_.end(), oldName, newName);
  spawn(loadFolders());
}

Task<void> TextStoragePageState::removeFolder(std::string name) {
  auto alive = lifetime_.token();
  // A name without a known id returns without touching the store.
  auto found = ids_.find(name);
  if (found == ids_.end()) co_return;
  const std::string id = found->second;
  try {
    Task<void> removed =
        store_.run<void>([id](DocumentStore::Tables& tables) { tables.deleteTxtFolder(id); });
    co_await removed;
  } catch (const std::exception&) {
    if (alive) snackbar("text_storage.delete_category_failed", 2);
    co_return;
  }
  if (!alive) co_return;
  if (hasFolder(name)) {
    std::erase(names_, name);
    ids_.erase(name);
  }
  // Deleting the last folder creates a new Default, so the page never stays without a tab unless
  // that also fails.
  if (names_.empty()) {
    Task<void> made = createDefaultFolder();
    co_await made;
    co_return;
  }
  selectedTab_ = 0;
  redraw();
}

// names_ is empty here, so this redraw shows no grid until the Default folder exists.
Task<void> TextStoragePageState::createDefaultFolder() {
  auto alive = lifetime_.token();
  selectedTab_ = 0;
  redraw();
  std::string id;
  try {
    Task<std::string> created = store_.run<std::string>([](DocumentStore::Tables& tables) {
      return DocumentStore::textOf(tables.createTxtFolder(kDefaultFolder), "id");
    });
    id = co_await created;
  } catch (const std::exception& e) {
    // No tab is left to show: the failed view offers to load again.
    if (!alive) co_return;
    failed_ = true;
    failureText_ = DocumentStore::errorText(e);
    redraw();
    co_return;
  }
  if (!alive) co_return;
  names_.push_back(kDefaultFolder);
  ids_[kDefaultFolder] = id;
  selectedTab_ = 0;
  redraw();
}

Task<void> TextStoragePageState::saveGridSize(std::int64_t rows, std::int64_t columns) {
  auto alive = lifetime_.token();
  const int newRows = TextBoxGridState::clampRows(rows);
  const int newColumns = TextBoxGridState::clampColumns(columns);
  // Both settings are written even when the first write fails; e.g. saving 0 rows and 20 columns
  // stores 1 and 10.
  Task<bool> storedRows = AppSetting::setUserIntConfig(kRowCountKey, newRows);
  const bool rowsStored = co_await storedRows;
  Task<bool> storedColumns = AppSetting::setUserIntConfig(kColumnCountKey, newColumns);
  const bool columnsStored = co_await storedColumns;
  if (!alive) co_return;
  // The grid takes the new size now; that it will not come back next time is said.
  if (!rowsStored || !columnsStored) snackbar("text_storage.settings_save_failed", 2);
  rows_ = newRows;
  columns_ = newColumns;
  redraw();
}

}  // namespace corvelo
