/*
 * Wraps the SQLite C interface for one connection. Every statement method runs the same path:
 * `prepare` finds or compiles a cached statement, `bindAll` binds the `SqlArg` values, the
 * statement is stepped, and a `StatementReset` guard returns it to a fresh state for its next use.
 * Rows come back either copied into `DbRow` objects by `query`, or read in place through `RowView`
 * by `each`. Failures go through `fail`, which throws `ReadOnlyDatabaseError` for a write refused
 * on a read-only connection. The serial, data version and total changes let callers tell whether
 * the notebook changed between a read and a later write.
 */
#include "lib/services/database/sqlite_connection.h"

#include <sqlite3.h>

#include <atomic>
#include <filesystem>

namespace corvelo::database {

namespace {

// Converts a column by its storage type. Text keeps its byte count, so embedded NULs survive. NULL
// and any other type become `nullptr`.
DbRow::value_type columnValue(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    }
    case SQLITE_BLOB: {
      auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
      std::vector<std::uint8_t> bytes(data, data + sqlite3_column_bytes(stmt, i));
      return DbRow::binary(std::move(bytes));
    }
    default:
      return nullptr;
  }
}

// Resets a cached statement when the scope ends, whatever happens in between.
struct StatementReset {
  sqlite3_stmt* stmt;
  ~StatementReset() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

// The count starts at 1, so a `SearchTextSource` left at its default connection 0 never matches a
// live connection.
std::uint64_t nextSerial() {
  static std::atomic<std::uint64_t> made{0};
  return ++made;
}

}  // namespace

// Extended result codes are on, so the code is masked to its primary code. For example,
// SQLITE_BUSY_SNAPSHOT (517) & 0xff gives 5, which is SQLITE_BUSY.
bool isBusyError(const std::exception& error) {
  auto* sqlite = dynamic_cast<const SqliteError*>(&error);
  return sqlite && ((sqlite->code() & 0xff) == SQLITE_BUSY || (sqlite->code() & 0xff) == SQLITE_LOCKED);
}

RowView::RowView(sqlite3_stmt* stmt) : stmt_(stmt), columns_(sqlite3_column_count(stmt)) {}

// Searches by name, and the first matching column wins. An unknown name answers a default `Field`.
// The text view points into SQLite's buffer and holds only until the next step or reset, so a
// visitor must copy what it keeps. A real value sets only the kind.
Field RowView::operator()(std::string_view column) const {
  for (int i = 0; i < columns_; ++i) {
    if (column != sqlite3_column_name(stmt_, i)) continue;
    Field field;
    switch (sqlite3_column_type(stmt_, i)) {
      case SQLITE_INTEGER:
        field.kind = Field::Kind::Integer;
        field.integer = sqlite3_column_int64(stmt_, i);
        break;
      case SQLITE_FLOAT:
        field.kind = Field::Kind::Real;
        break;
      case SQLITE_TEXT:
        field.kind = Field::Kind::Text;
        field.text = std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i)),
                                      static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
        break;
      case SQLITE_BLOB: {
        // Another program may store text as a blob: its bytes, read as the text they hold.
        field.kind = Field::Kind::Blob;
        // A zero-length blob can come back as null, so the view is built on "" instead.
        const void* bytes = sqlite3_column_blob(stmt_, i);
        field.text = std::string_view(bytes ? static_cast<const char*>(bytes) : "",
                                      static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
        break;
      }
      case SQLITE_NULL:
        field.kind = Field::Kind::Null;
        break;
      default:
        field.kind = Field::Kind::Other;
    }
    return field;
  }
  return Field{};
}

SqliteConnection::SqliteConnection(const std::string& path, Access access)
    : path_(path), access_(access), serial_(nextSerial()) {
  sqlite3* db = nullptr;
  const int mode = access == Access::readOnly ? SQLITE_OPEN_READONLY
                                              : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // SQLITE_OPEN_NOMUTEX drops SQLite's own locking, which fits the single-thread use the header
  // requires.
  int rc = sqlite3_open_v2(path.c_str(), &db, mode | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still allocate a handle: its message is taken and then the handle is
    // closed.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw SqliteError(message, rc);
  }
  db_ = db;
  sqlite3_extended_result_codes(db_, 1);
  // A busy file (another process holding a lock) gets a short grace instead of failing at once.
  sqlite3_busy_timeout(db_, 2000);
}

SqliteConnection::~SqliteConnection() {
  close();
}

// Finalizes the cached statements before closing the handle. A second call returns at once because
// `db_` is null.
void SqliteConnection::close() {
  if (!db_) return;
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  statements_.clear();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

void SqliteConnection::requireOpen() const {
  if (!db_) throw SqliteError("database_closed", SQLITE_MISUSE);
}

void SqliteConnection::fail(int code) {
  fail(code, sqlite3_errmsg(db_));
}

void SqliteConnection::fail(int code, const std::string& message) {
  // The read-only check compares the primary code, and names only the file, not its whole path.
  if (isReadOnly() && (code & 0xff) == SQLITE_READONLY)
    throw ReadOnlyDatabaseError(message, code, std::filesystem::path(path_).filename().string(),
                                notUpgraded_);
  throw SqliteError(message, code);
}

void SqliteConnection::exec(const std::string& sql) {
  requireOpen();
  char* error = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    fail(rc, message);
  }
}

// Statements are cached by their exact SQL text, so text built with varying content would grow the
// cache. Only the first statement in `sql` is compiled; `exec` is the method for several
// statements.
sqlite3_stmt* SqliteConnection::prepare(const std::string& sql) {
  requireOpen();
  if (auto it = statements_.find(sql); it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  statements_.emplace(sql, stmt);
  return stmt;
}

void SqliteConnection::bindAll(sqlite3_stmt* stmt, const std::vector<SqlArg>& args) {
  // Checks the count before binding. For example, two args for a statement with one `?` throw
  // SQLITE_RANGE.
  if (static_cast<int>(args.size()) != sqlite3_bind_parameter_count(stmt)) {
    throw SqliteError("parameter count mismatch", SQLITE_RANGE);
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    int index = static_cast<int>(i) + 1;
    int rc = std::visit(
        [&](const auto& value) -> int {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return sqlite3_bind_null(stmt, index);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return sqlite3_bind_int64(stmt, index, value);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(stmt, index, value);
          } else {
            // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's strings need not
            // outlive the call.
            return sqlite3_bind_text64(stmt, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
          }
        },
        args[i]);
    if (rc != SQLITE_OK) fail(rc);
  }
}

int SqliteConnection::execute(const std::string& sql, const std::vector<SqlArg>& args) {
  sqlite3_stmt* stmt = prepare(sql);
  StatementReset reset{stmt};
  bindAll(stmt, args);
  int rc;
  // Any rows the statement yields are stepped past and dropped.
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) fail(rc);
  // Counts the rows of this statement only, not those changed by triggers it fired.
  return sqlite3_changes(db_);
}

std::vector<DbRow> SqliteConnection::query(const std::string& sql,
                                           const std::vector<SqlArg>& args) {
  sqlite3_stmt* stmt = prepare(sql);
  StatementReset reset{stmt};
  bindAll(stmt, args);
  std::vector<DbRow> rows;
  int columns = sqlite3_column_count(stmt);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    DbRow row = DbRow::object();
    // Each row becomes an object keyed by column name; a repeated name keeps the later column.
    for (int i = 0; i < columns; ++i) row[sqlite3_column_name(stmt, i)] = columnValue(stmt, i);
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) fail(rc);
  return rows;
}

void SqliteConnection::each(const std::string& sql, const std::vector<SqlArg>& args,
                            const std::function<void(const RowView&)>& visit) {
  sqlite3_stmt* stmt = prepare(sql);
  StatementReset reset{stmt};
  bindAll(stmt, args);
  // One view serves every row, since it always reads the statement's current row.
  RowView row(stmt);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) visit(row);
  if (rc != SQLITE_DONE) fail(rc);
}

std::string SqliteConnection::readCell(const char* table, const char* column, std::int64_t rowid,
                                       size_t most, size_t* size) {
  requireOpen();
  sqlite3_blob* blob = nullptr;
  int rc = sqlite3_blob_open(db_, "main", table, column, rowid, 0, &blob);
  if (rc != SQLITE_OK) {
    // Closing a null handle is a no-op in SQLite, so this is harmless when the open failed before
    // making one.
    sqlite3_blob_close(blob);
    fail(rc);
  }
  const auto whole = static_cast<size_t>(sqlite3_blob_bytes(blob));
  if (size) *size = whole;
  // Clamps to `most`. For example, a 10 MB cell with `most` 1024 reads only its first 1024 bytes.
  std::string bytes(std::min(whole, most), '\0');
  rc = sqlite3_blob_read(blob, bytes.data(), static_cast<int>(bytes.size()), 0);
  sqlite3_blob_close(blob);
  if (rc != SQLITE_OK) fail(rc);
  return bytes;
}

std::optional<std::string> SqliteConnection::readCellInParts(const char* table, const char* column,
                                                             std::int64_t rowid, size_t part,
                                                             const std::function<bool()>& giveWay) {
  requireOpen();
  sqlite3_blob* blob = nullptr;
  int rc = sqlite3_blob_open(db_, "main", table, column, rowid, 0, &blob);
  // Releases the handle however the function leaves: by a throw, by giving way, or at the end.
  struct Close {
    sqlite3_blob* blob;
    ~Close() { sqlite3_blob_close(blob); }
  } close{blob};
  if (rc != SQLITE_OK) fail(rc);
  const auto whole = static_cast<size_t>(sqlite3_blob_bytes(blob));
  std::string bytes;
  bytes.reserve(whole);  // its pages are touched a part at a time, as the parts are read
  // One handle for all the parts: it keeps its place in the cell's overflow pages, so no part
  // walks the pages before it again.
  for (size_t offset = 0; offset < whole; offset += part) {
    // For example, a 10 MiB cell with 4 MiB parts is read at offsets 0, 4 and 8 MiB, with sizes 4,
    // 4 and 2 MiB. `giveWay` is asked before the second and third parts, never before the first.
    if (offset > 0 && giveWay()) return std::nullopt;
    const size_t size = std::min(part, whole - offset);
    bytes.resize(offset + size);
    rc = sqlite3_blob_read(blob, bytes.data() + offset, static_cast<int>(size),
                           static_cast<int>(offset));
    if (rc != SQLITE_OK) fail(rc);
  }
  return bytes;
}

std::optional<DbRow> SqliteConnection::queryOne(const std::string& sql,
                                                const std::vector<SqlArg>& args) {
  // Runs the whole query and keeps only its first row.
  auto rows = query(sql, args);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::int64_t SqliteConnection::dataVersion() {
  auto row = queryOne("PRAGMA data_version");
  return row ? row->front().get<std::int64_t>() : 0;
}

std::int64_t SqliteConnection::totalChanges() const {
  return db_ ? sqlite3_total_changes64(db_) : 0;
}

bool SqliteConnection::begin() {
  requireOpen();
  // With autocommit off, a transaction is already open, so a savepoint is used. Each level is
  // named `nested`, and SQLite resolves the name to the innermost one.
  if (!sqlite3_get_autocommit(db_)) {
    exec("SAVEPOINT nested");
    return true;
  }
  // IMMEDIATE takes the write lock at the start, so a busy file fails here, after the busy
  // timeout, rather than partway through the body.
  exec("BEGIN IMMEDIATE");
  return false;
}

void SqliteConnection::commit(bool nested) {
  exec(nested ? "RELEASE nested" : "COMMIT");
}

void SqliteConnection::rollbackQuietly(bool nested) {
  // The transaction may already be gone (SQLite rolls back by itself on some errors).
  if (!db_ || sqlite3_get_autocommit(db_)) return;
  if (nested) {
    // ROLLBACK TO leaves the savepoint open, so RELEASE follows to drop it. Errors are ignored
    // because this runs while an exception is already on its way out.
    sqlite3_exec(db_, "ROLLBACK TO nested; RELEASE nested", nullptr, nullptr, nullptr);
  } else {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

}  // namespace corvelo::database
