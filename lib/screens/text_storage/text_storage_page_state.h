#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/screens/markdown_editor/document_store.h"

namespace corvelo {

// The text storage page's behaviour: the text folders of the first notebook as tabs (a
// "Default" one when there is none), adding, renaming and deleting them, and the grid size
// that every tab shares (read from the settings, held to 1-100 rows and 1-10 columns).
class TextStoragePageState {
 public:
  static constexpr const char* kRowCountKey = "txt_row_count";
  static constexpr const char* kColumnCountKey = "txt_col_count";
  static constexpr const char* kDefaultFolder = "Default";

  struct Hooks {
    std::function<void()> redraw = {};
    // A snackbar with the text of a translation key, for so many seconds.
    std::function<void(const std::string& key, int seconds)> snackbar = {};
    std::function<void(const std::string& event)> logEvent = {};
    // A notice of the page's own words, once per opening of the page.
    std::function<void(const std::string& text)> notice = {};
  };

  TextStoragePageState(DocumentStore& store, Hooks hooks);

  Task<void> loadFolders();
  // name: already trimmed by the dialog.
  Task<void> addNewFolder(std::string name);
  Task<void> renameFolder(std::string oldName, std::string newName);
  Task<void> removeFolder(std::string name);
  Task<void> saveGridSize(std::int64_t rows, std::int64_t columns);
  void selectTab(int index);

  const std::vector<std::string>& folderNames() const { return names_; }
  const std::map<std::string, std::string>& folderIds() const { return ids_; }
  int rowCount() const { return rows_; }
  int columnCount() const { return columns_; }
  bool loading() const { return loading_; }
  bool failed() const { return failed_; }
  const std::string& failureText() const { return failureText_; }
  int selectedTab() const { return selectedTab_; }
  bool hasFolder(const std::string& name) const;

 private:
  Task<void> createDefaultFolder();
  void snackbar(const std::string& key, int seconds) const;
  // Names, once per opening of the page, the notebook files the store skipped as damaged.
  Task<void> tellSkippedNotebooks();
  void redraw() const;

  DocumentStore& store_;
  Hooks hooks_;
  std::vector<std::string> names_;
  std::map<std::string, std::string> ids_;
  int rows_ = 5;
  int columns_ = 4;
  bool loading_ = true;
  bool failed_ = false;
  std::string failureText_;
  bool toldSkippedNotebooks_ = false;
  int selectedTab_ = 0;
  Lifetime lifetime_;
};

}  // namespace corvelo
