#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/models/notebook.h"
#include "lib/services/database/conversation_stamp.h"
#include "lib/services/database/notebook_check.h"
#include "lib/services/database/notebook_check_record.h"
#include "lib/services/database/sqlite_connection.h"

namespace corvelo::database {

// The synchronous core of the notebook store: the notebook folder, the notebook list and the
// one open connection. Every call runs on the store's worker thread, one after the other.
class NotebookStore {
 public:
  NotebookStore() = default;
  NotebookStore(const NotebookStore&) = delete;
  NotebookStore& operator=(const NotebookStore&) = delete;

  // Sets the notebook folder inside `supportFolder` and scans it. Answers whether the scan
  // created the first notebook "Default" (the caller then records it as the last notebook).
  // The notebooks folder of a support folder.
  static std::string notebookFolderIn(const std::string& supportFolder);
  bool initialize(const std::string& supportFolder);
  // What the set-up found at the place of its record of checked notebooks and passed over.
  const std::string& checksPassedOver() const { return checks_.passedOver(); }
  // Closes the open database and rebuilds the notebook list from the folder. Each file is
  // checked first (without writing it); one that is damaged goes to damagedNotebooks()
  // instead. When no file opens and none is named "Default", the first run makes that one.
  bool initializeLocal();

  // The notebooks that open, in path order.
  std::vector<Notebook> getNotebooks() const;
  // The files of the last scan that were left alone, in path order.
  const std::vector<DamagedNotebook>& damagedNotebooks() const { return damaged_; }
  std::string createNotebook(const Notebook& notebook);
  Notebook createLocalNotebook(const std::string& name);
  void selectNotebook(const Notebook& notebook);
  void initializeNotebookDb(const std::string& name);
  void closeCurrentDatabase();

  // The open database of that notebook, opening (and for a new file, creating) it when needed.
  // A damaged file is not opened: NotebookDamagedError.
  // `alongOpen`, when given, writes inside the same transaction as a new file's schema (or in
  // a transaction of its own when the notebook is open already).
  SqliteConnection& switchDatabase(const std::string& notebookId,
                                   const std::function<void(SqliteConnection&)>& alongOpen = {});
  // The database open now, for operations that name no notebook; throws
  // "No database selected" when none is.
  SqliteConnection& selectedDatabase();

  // The conversation rows this store last wrote, for the next save's comparison.
  KnownStamps& knownStamps() { return knownStamps_; }

  const std::optional<std::string>& basePath() const { return basePath_; }
  const std::optional<std::string>& currentNotebookId() const { return currentNotebookId_; }
  bool hasOpenDatabase() const { return currentDatabase_ && currentDatabase_->isOpen(); }

  // Refuses a notebook name that could leave the notebooks folder or cut the path short.
  static void checkNotebookName(const std::string& name);
  static constexpr const char* kExtension = ".covdata";

 private:
  std::unique_ptr<SqliteConnection> openNotebookFile(
      const std::string& path, const std::function<void(SqliteConnection&)>& alongOpen);
  // Opens the file at schema version 12, creating the schema in a new file and upgrading one
  // of an older version. A file its owner may not write to, or an older one that cannot be
  // upgraded (`notUpgraded` says why), opens read-only and unchanged: browsing works, writes
  // are refused.
  static std::unique_ptr<SqliteConnection> prepareNotebookFile(
      const std::string& path, const std::function<void(SqliteConnection&)>& alongOpen,
      bool readOnly, const std::string& notUpgraded = "");
  std::vector<std::string> listNotebookFiles() const;
  void putNotebook(const Notebook& notebook);
  bool initFirstDatabase();
  // Moves a damaged notebook file, as it is, into "damaged_notebooks" beside the notebooks
  // folder; answers where it went, "" when it stayed.
  std::string setDamagedAside(const std::string& path);
  // Why the existing file cannot be a notebook, or none; a file that passed is not checked
  // again, in this process or a later one, until it changes.
  std::optional<FileProblem> problemOf(const std::string& path);
  // The file as this store left it is known to be sound.
  void rememberSound(const std::string& path);

  // The files found damaged in this process, while they stay as they were.
  struct Verdict {
    FileStamp stamp;
    FileProblem problem;
  };

  std::optional<std::string> basePath_;
  std::optional<std::string> currentNotebookId_;
  std::unique_ptr<SqliteConnection> currentDatabase_;
  // In insertion order; a notebook put again under its name keeps its place.
  std::vector<Notebook> notebooks_;
  std::vector<DamagedNotebook> damaged_;
  std::map<std::string, Verdict> damagedVerdicts_;
  NotebookCheckRecord checks_;
  KnownStamps knownStamps_;
};

}  // namespace corvelo::database
