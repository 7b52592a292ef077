/*
 * Creates and upgrades the SQLite schema of a notebook file. createSchema builds a new file's six
 * tables, their indexes, the one version_info row and a "Default" txtfolder row; upgradeSchema
 * brings an existing file forward by adding only what it lacks, driven by kTables, kColumns and
 * kIndexes. Both paths share the column texts below, so a created table and an added one are
 * declared alike. The create-if-missing helpers use IF NOT EXISTS, so running them again changes
 * nothing.
 */
#include "lib/services/database/schema.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "lib/models/date_time.h"
#include "lib/services/database/uuid.h"

namespace corvelo::database {

namespace {

constexpr const char* kTxtFolderColumns =
    "(id TEXT PRIMARY KEY, name TEXT NOT NULL, created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL)";

constexpr const char* kTxtItemsColumns =
    "(id TEXT PRIMARY KEY, folder_id TEXT NOT NULL, content TEXT, position INTEGER NOT NULL, "
    "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
    "FOREIGN KEY (folder_id) REFERENCES txtfolder (id) ON DELETE CASCADE)";

constexpr const char* kMarkdownsColumns =
    "(id TEXT PRIMARY KEY, content TEXT NOT NULL, created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL)";

constexpr const char* kVersionInfoColumns =
    "(version INTEGER PRIMARY KEY, created_at TEXT NOT NULL, updated_at TEXT NOT NULL)";

// parent_id defaults to '0', the top level; the ON DELETE CASCADE clauses take effect only on a
// connection with SQLite foreign keys enabled.
constexpr const char* kTitleItemsColumns =
    "(id TEXT PRIMARY KEY, title TEXT NOT NULL, is_folder INTEGER DEFAULT 0, parent_id TEXT "
    "DEFAULT '0', content TEXT, tags TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
    "FOREIGN KEY (parent_id) REFERENCES titleitems (id) ON DELETE CASCADE)";

// Every column is NOT NULL, so a save must give messages and model_id a value, even an empty one.
constexpr const char* kConversationsColumns =
    "(id TEXT PRIMARY KEY, titleitem_id TEXT NOT NULL, messages TEXT NOT NULL, model_id TEXT NOT "
    "NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
    "FOREIGN KEY (titleitem_id) REFERENCES titleitems (id) ON DELETE CASCADE)";

// A table's name and its column text, as CREATE TABLE takes it after the name.
struct Table {
  const char* name;
  const char* columns;
};

// Every table of the current schema, in the order a new file gets them.
constexpr Table kTables[] = {
    {"version_info", kVersionInfoColumns}, {"titleitems", kTitleItemsColumns},
    {"conversations", kConversationsColumns}, {"txtfolder", kTxtFolderColumns},
    {"txtitems", kTxtItemsColumns}, {"markdowns", kMarkdownsColumns},
};

// A column an older file may lack, as it is added: a column that may not be null gets a
// default (SQLite adds no such column without one); a time is then set to the upgrade's.
struct Column {
  const char* table;
  const char* name;
  const char* declaration;
  bool time = false;
};

// No id column is listed: a table lacking one is refused by upgradeSchema instead. Example: an old
// titleitems without created_at gets it with default '' and then every row set to the upgrade's
// time.
constexpr Column kColumns[] = {
    {"titleitems", "title", "TEXT NOT NULL DEFAULT ''"},
    {"titleitems", "is_folder", "INTEGER DEFAULT 0"},
    {"titleitems", "parent_id", "TEXT DEFAULT '0'"},
    {"titleitems", "content", "TEXT"},
    {"titleitems", "tags", "TEXT"},
    {"titleitems", "created_at", "TEXT NOT NULL DEFAULT ''", true},
    {"titleitems", "updated_at", "TEXT NOT NULL DEFAULT ''", true},
    {"conversations", "titleitem_id", "TEXT NOT NULL DEFAULT ''"},
    {"conversations", "messages", "TEXT NOT NULL DEFAULT '[]'"},
    {"conversations", "model_id", "TEXT NOT NULL DEFAULT ''"},
    {"conversations", "created_at", "TEXT NOT NULL DEFAULT ''", true},
    {"conversations", "updated_at", "TEXT NOT NULL DEFAULT ''", true},
    {"txtfolder", "name", "TEXT NOT NULL DEFAULT ''"},
    {"txtfolder", "created_at", "TEXT NOT NULL DEFAULT ''", true},
    {"txtfolder", "updated_at", "TEXT NOT NULL DEFAULT ''", true},
    {"txtitems", "folder_id", "TEXT NOT NULL DEFAULT ''"},
    {"txtitems", "content", "TEXT"},
    {"txtitems", "position", "INTEGER NOT NULL DEFAULT 0"},
    {"txtitems", "created_at", "TEXT NOT NULL DEFAULT ''", true},
    {"txtitems", "updated_at", "TEXT NOT NULL DEFAULT ''", true},
    {"markdowns", "content", "TEXT NOT NULL DEFAULT ''"},
    {"markdowns", "created_at", "TEXT NOT NULL DEFAULT ''", true},
    {"markdowns", "updated_at", "TEXT NOT NULL DEFAULT ''", true},
};

// The same names createSchema uses, with IF NOT EXISTS, so an upgrade adds only the ones a file
// lacks.
constexpr const char* kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_titleitems_id ON titleitems(id)",
    "CREATE INDEX IF NOT EXISTS idx_titleitems_parent_id ON titleitems(parent_id)",
    "CREATE INDEX IF NOT EXISTS idx_conversations_titleitem_id ON conversations(titleitem_id)",
    "CREATE INDEX IF NOT EXISTS idx_txtfolder_name ON txtfolder(name)",
    "CREATE INDEX IF NOT EXISTS idx_txtitems_folder_id ON txtitems(folder_id)",
    "CREATE INDEX IF NOT EXISTS idx_txtitems_position ON txtitems(position)",
};

std::vector<std::string> columnsOf(SqliteConnection& db, const std::string& table) {
  std::vector<std::string> names;
  db.each("SELECT name FROM pragma_table_info(?)", {table}, [&names](const RowView& row) {
    names.emplace_back(row("name").text);
  });
  return names;
}

}  // namespace

// Plain CREATE TABLE and CREATE INDEX, without IF NOT EXISTS, so the file must not hold these
// tables yet; one that does makes the call fail. The caller's version goes into the single
// version_info row.
void createSchema(SqliteConnection& db, int version) {
  const std::string now = nowText();
  db.exec(std::string("CREATE TABLE version_info ") + kVersionInfoColumns);
  db.execute("INSERT INTO version_info (version, created_at, updated_at) VALUES (?, ?, ?)",
             {static_cast<std::int64_t>(version), now, now});
  db.exec(std::string("CREATE TABLE titleitems ") + kTitleItemsColumns);
  db.exec("CREATE INDEX idx_titleitems_id ON titleitems(id)");
  db.exec("CREATE INDEX idx_titleitems_parent_id ON titleitems(parent_id)");
  db.exec(std::string("CREATE TABLE conversations ") + kConversationsColumns);
  db.exec("CREATE INDEX idx_conversations_titleitem_id ON conversations(titleitem_id)");
  db.exec(std::string("CREATE TABLE txtfolder ") + kTxtFolderColumns);
  db.exec("CREATE INDEX idx_txtfolder_name ON txtfolder(name)");
  db.exec(std::string("CREATE TABLE txtitems ") + kTxtItemsColumns);
  db.exec("CREATE INDEX idx_txtitems_folder_id ON txtitems(folder_id)");
  db.exec("CREATE INDEX idx_txtitems_position ON txtitems(position)");
  // A new file starts with one txtfolder named "Default".
  db.execute("INSERT INTO txtfolder (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)",
             {newUuid(), std::string("Default"), now, now});
  db.exec(std::string("CREATE TABLE markdowns ") + kMarkdownsColumns);
}

// Three passes in order: missing tables, then missing columns, then indexes; indexes come last
// because they name columns the second pass may just have added, such as titleitems.parent_id. An
// existing version_info row is left as it is; only a newly created table gets kSchemaVersion.
void upgradeSchema(SqliteConnection& db) {
  const std::string now = nowText();
  for (const Table& table : kTables) {
    if (tableExists(db, table.name)) {
      // Rows need an id of their own: one that lacks it cannot be given one.
      const auto columns = columnsOf(db, table.name);
      // version_info is keyed by version and has no id, so it alone is exempt.
      if (std::find(columns.begin(), columns.end(), "id") == columns.end() &&
          std::string(table.name) != "version_info")
        throw std::runtime_error(std::string("the table ") + table.name + " has no ids");
      continue;
    }
    db.exec(std::string("CREATE TABLE ") + table.name + " " + table.columns);
    if (std::string(table.name) == "version_info")
      db.execute("INSERT INTO version_info (version, created_at, updated_at) VALUES (?, ?, ?)",
                 {static_cast<std::int64_t>(kSchemaVersion), now, now});
  }
  for (const Column& column : kColumns) {
    // Columns are read again for each entry, so a table created in the first pass already shows
    // them all and is skipped.
    const auto columns = columnsOf(db, column.table);
    if (std::find(columns.begin(), columns.end(), column.name) != columns.end()) continue;
    // Names and declarations are this file's own; no value of a file reaches the text.
    db.exec(std::string("ALTER TABLE ") + column.table + " ADD COLUMN " + column.name + " " +
            column.declaration);
    // The column is new, so this sets it on every existing row; a table created in the first pass
    // has no rows to touch.
    if (column.time)
      db.execute(std::string("UPDATE ") + column.table + " SET " + column.name + " = ?", {now});
  }
  for (const char* index : kIndexes) db.exec(index);
}

bool tableExists(SqliteConnection& db, const std::string& table) {
  // Looks in sqlite_master for a table of that exact name.
  return db.queryOne("SELECT name FROM sqlite_master WHERE type='table' AND name=?", {table})
      .has_value();
}

void createMarkdownsTableIfMissing(SqliteConnection& db) {
  // Same definition as a new file gets.
  db.exec(std::string("CREATE TABLE IF NOT EXISTS markdowns ") + kMarkdownsColumns);
}

void createTextTablesIfMissing(SqliteConnection& db) {
  // Unlike createSchema, no "Default" folder row is added here.
  db.exec(std::string("CREATE TABLE IF NOT EXISTS txtfolder ") + kTxtFolderColumns);
  db.exec(std::string("CREATE TABLE IF NOT EXISTS txtitems ") + kTxtItemsColumns);
  db.exec("CREATE INDEX IF NOT EXISTS idx_txtitems_folder_id ON txtitems(folder_id)");
  db.exec("CREATE INDEX IF NOT EXISTS idx_txtitems_position ON txtitems(position)");
}

}  // namespace corvelo::database
