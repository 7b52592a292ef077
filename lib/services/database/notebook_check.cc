#include "lib/services/database/notebook_check.h"

#include <sqlite3.h>

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/private_files.h"
#include "lib/services/database/schema.h"
#include "lib/services/database/sqlite_connection.h"

namespace corvelo::database {
namespace {

constexpr char kHeader[] = "SQLite format 3";  // with its NUL: the first 16 bytes of a database

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Handle = std::unique_ptr<sqlite3, Closer>;

bool hasSqliteHeader(const std::filesystem::path& path) {
  // Only a regular file is looked into: a FIFO or a device named like a notebook never holds
  // the store's thread.
  std::string head;
  return private_files::readRegularFile(path.string(), head,
                                       {.maxBytes = sizeof kHeader, .headOnly = true}) == 0 &&
         head == std::string_view(kHeader, sizeof kHeader);
}

// The first column of each row of sql, or the SQLite error text in `error`.
std::vector<std::string> column(sqlite3* db, const char* sql, std::string& error) {
  std::vector<std::string> values;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
  }
  if (rc != SQLITE_DONE) error = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  return values;
}

}  // namespace

RolledBackCopy::RolledBackCopy(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::string folder = (fs::temp_directory_path() / "corvelo-notebook.XXXXXX").string();
  if (!mkdtemp(folder.data())) return;
  folder_ = folder;
  path_ = folder_ / file.filename();
  const fs::path journal = path_.string() + "-journal";
  std::error_code ec;
  fs::copy_file(file, path_, ec);
  if (!ec) fs::copy_file(file.string() + "-journal", journal, ec);
  for (const auto& copied : {path_, journal})
    if (!ec) fs::permissions(copied, fs::perms::owner_read | fs::perms::owner_write, ec);
  if (ec) return;
  made_ = true;
  // The first read of a read-write connection rolls the journal back; a file too damaged for
  // that fails the reads that follow.
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) ==
      SQLITE_OK) {
    std::string error;
    column(raw, "SELECT count(*) FROM sqlite_master", error);
  }
  Handle db(raw);
}

RolledBackCopy::~RolledBackCopy() {
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

NotebookDamagedError::NotebookDamagedError(const DamagedNotebook& notebook)
    : std::runtime_error("The notebook file " + notebook.fileName + " is damaged (" +
                         notebook.reason + "); it is left as it is"),
      notebook_(notebook) {}

namespace {

std::optional<FileProblem> problemOfOpened(const std::filesystem::path& path, int openFlags,
                                           bool& needsRollback) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, openFlags | SQLITE_OPEN_NOMUTEX, nullptr);
  Handle db(raw);
  if (rc != SQLITE_OK)
    return FileProblem{NotebookProblem::unreadable,
                       db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc)};
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), 2000);
  std::string error;
  auto tables = column(db.get(), "SELECT name FROM sqlite_master WHERE type = 'table'", error);
  // Another program in the middle of a write: no verdict on the file now.
  if (const int code = sqlite3_extended_errcode(db.get());
      (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED)
    throw SqliteError(error, code);
  if (sqlite3_extended_errcode(db.get()) == SQLITE_READONLY_ROLLBACK) {
    needsRollback = true;
    return std::nullopt;
  }
  if (error.empty()) {
    auto check = column(db.get(), "PRAGMA quick_check(1)", error);
    if (error.empty() && (check.empty() || check.front() != "ok"))
      error = check.empty() ? std::string("no answer") : check.front();
  }
  if (!error.empty())
    return FileProblem{NotebookProblem::failsCheck, "it fails the integrity check: " + error};
  auto version = column(db.get(), "PRAGMA user_version", error);
  if (tables.empty()) return std::nullopt;
  const bool notesTree = std::find(tables.begin(), tables.end(), "titleitems") != tables.end();
  // Every notebook this app opened carries its schema version; another program's database
  // with tables of its own does not, and is not written into.
  const bool stamped = !version.empty() && version.front() == std::to_string(kSchemaVersion);
  if (notesTree || stamped) return std::nullopt;
  return FileProblem{NotebookProblem::otherProgram, "it holds another program's database"};
}

}  // namespace

std::optional<FileProblem> notebookFileProblem(const std::filesystem::path& path) {
  using enum NotebookProblem;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return FileProblem{unreadable, "it cannot be read: " + ec.message()};
  if (size == 0) return FileProblem{empty, "the file is empty"};
  if (!hasSqliteHeader(path)) return FileProblem{notADatabase, "file is not a database"};
  bool needsRollback = false;
  auto problem = problemOfOpened(path, SQLITE_OPEN_READONLY, needsRollback);
  if (!needsRollback) return problem;
  // A journal left by a crash is rolled back by the next read-write open, which a reader
  // cannot do: the file is judged as that open will leave it.
  RolledBackCopy copy(path);
  if (!copy.made()) return std::nullopt;  // no room to look: the open will tell
  return problemOfOpened(copy.path(), SQLITE_OPEN_READWRITE, needsRollback);
}

}  // namespace corvelo::database
