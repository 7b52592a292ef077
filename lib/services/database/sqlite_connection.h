#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/models/db_row.h"

struct sqlite3;
struct sqlite3_stmt;

namespace corvelo::database {

// A value bound to a statement parameter; nothing else ever reaches SQL text.
using SqlArg = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// An SQLite failure, carrying SQLite's own message and result code.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// Whether the failure is another connection's lock on the file (another program, or another
// copy of the app, in the middle of a write): waited out, never taken for a damaged file.
bool isBusyError(const std::exception& error);

// A write refused because the file was opened read-only: its owner made it so, or it is of an
// older version that could not be brought up to date (`notUpgraded` says why; empty else). The
// file is named for the notice.
class ReadOnlyDatabaseError : public SqliteError {
 public:
  ReadOnlyDatabaseError(const std::string& message, int code, std::string fileName,
                        std::string notUpgraded = "")
      : SqliteError(message, code),
        fileName_(std::move(fileName)),
        notUpgraded_(std::move(notUpgraded)) {}
  const std::string& fileName() const { return fileName_; }
  const std::string& notUpgraded() const { return notUpgraded_; }

 private:
  std::string fileName_;
  std::string notUpgraded_;
};

// The current row of a running query, by column name.
class RowView {
 public:
  explicit RowView(sqlite3_stmt* stmt);
  Field operator()(std::string_view column) const;

 private:
  sqlite3_stmt* stmt_;
  int columns_;
};

// One open SQLite connection with a cache of prepared statements. Not thread-safe: the
// store's worker thread is its only user.
class SqliteConnection {
 public:
  enum class Access { readWrite, readOnly };
  // Opens the database file at `path`: read-write creates it when missing, read-only takes it
  // as it is and never writes it.
  explicit SqliteConnection(const std::string& path, Access access = Access::readWrite);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  bool isOpen() const { return db_ != nullptr; }
  // Tells this connection from every other one made in the process, also one opened later
  // at the same address.
  std::uint64_t serial() const { return serial_; }
  // Moves on whenever another connection (of this process or another) committed a change to
  // the file since this one last looked.
  std::int64_t dataVersion();
  // Rows this connection has inserted, changed or deleted since it was opened.
  std::int64_t totalChanges() const;
  bool isReadOnly() const { return access_ == Access::readOnly; }
  // A read-only connection of an older file that could not be upgraded: its refused writes
  // say why.
  void refuseWritesBecause(std::string notUpgraded) { notUpgraded_ = std::move(notUpgraded); }
  void close();
  const std::string& path() const { return path_; }

  // Runs one or more statements that take no parameters.
  void exec(const std::string& sql);
  // Runs one statement with bound parameters; answers the number of rows it changed.
  int execute(const std::string& sql, const std::vector<SqlArg>& args = {});
  // Runs one query with bound parameters and answers all its rows.
  std::vector<DbRow> query(const std::string& sql, const std::vector<SqlArg>& args = {});
  // Runs one query and hands each row to `visit` while it is current.
  void each(const std::string& sql, const std::vector<SqlArg>& args,
            const std::function<void(const RowView&)>& visit);
  // The bytes of one text or blob cell, read from the database's pages straight into the
  // answer (SQLite's incremental blob reading): a long text is copied once, and of its first
  // `most` bytes only their pages are read. `size`, when given, gets the cell's whole size.
  std::string readCell(const char* table, const char* column, std::int64_t rowid,
                       size_t most = std::string::npos, size_t* size = nullptr);
  // The same for a whole cell, read `part` bytes at a time under one read lock (no other
  // connection commits between the parts); `giveWay` is asked between them, and when it
  // answers true the read stops there and answers none.
  std::optional<std::string> readCellInParts(const char* table, const char* column,
                                             std::int64_t rowid, size_t part,
                                             const std::function<bool()>& giveWay);
  // Answers the first row, or none.
  std::optional<DbRow> queryOne(const std::string& sql, const std::vector<SqlArg>& args = {});

  // Runs `body` in a transaction (a savepoint when one is open already); any exception rolls
  // it back and passes on.
  template <typename F>
  auto transaction(F&& body) -> decltype(body()) {
    const bool nested = begin();
    try {
      if constexpr (std::is_void_v<decltype(body())>) {
        body();
        commit(nested);
      } else {
        auto result = body();
        commit(nested);
        return result;
      }
    } catch (...) {
      rollbackQuietly(nested);
      throw;
    }
  }

 private:
  sqlite3_stmt* prepare(const std::string& sql);
  void bindAll(sqlite3_stmt* stmt, const std::vector<SqlArg>& args);
  [[noreturn]] void fail(int code);
  [[noreturn]] void fail(int code, const std::string& message);
  bool begin();
  void commit(bool nested);
  void rollbackQuietly(bool nested);
  void requireOpen() const;

  std::string path_;
  Access access_;
  std::string notUpgraded_;
  std::uint64_t serial_;
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace corvelo::database
