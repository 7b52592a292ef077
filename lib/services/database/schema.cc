#include "lib/services/database/schema.h"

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

}  // namespace

void createSchema(SqliteConnection& db, int version) {
  const std::string now = nowText();
  db.exec(
      "CREATE TABLE version_info (version INTEGER PRIMARY KEY, created_at TEXT NOT NULL, "
      "updated_at TEXT NOT NULL)");
  db.execute("INSERT INTO version_info (version, created_at, updated_at) VALUES (?, ?, ?)",
             {static_cast<std::int64_t>(version), now, now});
  db.exec(
      "CREATE TABLE titleitems (id TEXT PRIMARY KEY, title TEXT NOT NULL, "
      "is_folder INTEGER DEFAULT 0, parent_id TEXT DEFAULT '0', content TEXT, tags TEXT, "
      "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
      "FOREIGN KEY (parent_id) REFERENCES titleitems (id) ON DELETE CASCADE)");
  db.exec("CREATE INDEX idx_titleitems_id ON titleitems(id)");
  db.exec("CREATE INDEX idx_titleitems_parent_id ON titleitems(parent_id)");
  db.exec(
      "CREATE TABLE conversations (id TEXT PRIMARY KEY, titleitem_id TEXT NOT NULL, "
      "messages TEXT NOT NULL, model_id TEXT NOT NULL, created_at TEXT NOT NULL, "
      "updated_at TEXT NOT NULL, "
      "FOREIGN KEY (titleitem_id) REFERENCES titleitems (id) ON DELETE CASCADE)");
  db.exec("CREATE INDEX idx_conversations_titleitem_id ON conversations(titleitem_id)");
  db.exec(std::string("CREATE TABLE txtfolder ") + kTxtFolderColumns);
  db.exec("CREATE INDEX idx_txtfolder_name ON txtfolder(name)");
  db.exec(std::string("CREATE TABLE txtitems ") + kTxtItemsColumns);
  db.exec("CREATE INDEX idx_txtitems_folder_id ON txtitems(folder_id)");
  db.exec("CREATE INDEX idx_txtitems_position ON txtitems(position)");
  db.execute("INSERT INTO txtfolder (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)",
             {newUuid(), std::string("Default"), now, now});
  db.exec(std::string("CREATE TABLE markdowns ") + kMarkdownsColumns);
}

bool tableExists(SqliteConnection& db, const std::string& table) {
  return db.queryOne("SELECT name FROM sqlite_master WHERE type='table' AND name=?", {table})
      .has_value();
}

void createMarkdownsTableIfMissing(SqliteConnection& db) {
  db.exec(std::string("CREATE TABLE IF NOT EXISTS markdowns ") + kMarkdownsColumns);
}

void createTextTablesIfMissing(SqliteConnection& db) {
  db.exec(std::string("CREATE TABLE IF NOT EXISTS txtfolder ") + kTxtFolderColumns);
  db.exec(std::string("CREATE TABLE IF NOT EXISTS txtitems ") + kTxtItemsColumns);
  db.exec("CREATE INDEX IF NOT EXISTS idx_txtitems_folder_id ON txtitems(folder_id)");
  db.exec("CREATE INDEX IF NOT EXISTS idx_txtitems_position ON txtitems(position)");
}

}  // namespace corvelo::database
