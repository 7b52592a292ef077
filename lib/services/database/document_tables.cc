/*
 * Runs the notebook's SQL for markdown documents and for text folders and their boxes over one
 * SqliteConnection. When a table is missing, the readers create it and answer nothing, and
 * createMarkdown creates it before inserting. Steps that check and then write, or that delete
 * several rows, run in one transaction. Rows answered by the create methods are built from the
 * bound values, not read back.
 */
#include "lib/services/database/document_tables.h"

#include <stdexcept>

#include "lib/models/date_time.h"
#include "lib/services/database/schema.h"
#include "lib/services/database/uuid.h"

namespace corvelo::database {

std::vector<DbRow> DocumentTables::getMarkdowns() {
  // With no table yet, the table is created so that later writes find it, and the list is empty.
  if (!tableExists(db_, "markdowns")) {
    createMarkdownsTableIfMissing(db_);
    return {};
  }
  return db_.query("SELECT * FROM markdowns ORDER BY updated_at DESC");
}

std::optional<DbRow> DocumentTables::getMarkdown(const std::string& id) {
  return db_.queryOne("SELECT * FROM markdowns WHERE id = ? LIMIT 1", {id});
}

void DocumentTables::eachMarkdownStart(
    size_t most,
    const std::function<void(const std::string& id, std::string_view start, bool whole)>& visit) {
  if (!tableExists(db_, "markdowns")) {
    createMarkdownsTableIfMissing(db_);
    return;
  }
  struct Row {
    std::string id;
    std::int64_t cell;
    bool text;
  };
  // All ids are gathered first, and readCell runs only after each has returned.
  std::vector<Row> rows;
  db_.each(
      "SELECT id, rowid AS cell, typeof(content) AS kind FROM markdowns ORDER BY updated_at DESC",
      {}, [&](const RowView& row) {
        // Only content of SQL type text or blob is read. Null, integer or real content counts as
        // no text.
        rows.push_back({std::string(row("id").text), row("cell").integer,
                        row("kind").text == "text" || row("kind").text == "blob"});
      });
  for (const Row& row : rows) {
    size_t size = 0;
    // A row without text keeps start "" and size 0, so it is reported whole. With most 100: a
    // 40-byte content gives 40 and 40, so it is whole; a 500-byte content gives a start of 100
    // against 500, so it is not.
    const std::string start =
        row.text ? db_.readCell("markdowns", "content", row.cell, most, &size) : "";
    visit(row.id, start, start.size() == size);
  }
}

std::optional<std::string> DocumentTables::getMarkdownContent(const std::string& id) {
  // Content that is not text or blob answers "", while no row at all answers nullopt.
  bool found = false, text = false;  // a null content reads as ""
  std::int64_t cell = 0;
  db_.each("SELECT rowid AS cell, typeof(content) AS kind FROM markdowns WHERE id = ? LIMIT 1",
           {id}, [&](const RowView& row) {
             found = true;
             cell = row("cell").integer;
             text = row("kind").text == "text" || row("kind").text == "blob";
           });
  if (!found) return std::nullopt;
  if (!text) return std::string();
  return db_.readCell("markdowns", "content", cell);
}

DbRow DocumentTables::createMarkdown(const std::string& content) {
  if (!tableExists(db_, "markdowns")) createMarkdownsTableIfMissing(db_);
  // The same time stamp serves as both created_at and updated_at.
  const std::string now = nowText();
  const std::string id = newUuid();
  db_.execute("INSERT INTO markdowns (id, content, created_at, updated_at) VALUES (?, ?, ?, ?)",
              {id, content, now, now});
  DbRow row = DbRow::object();
  row["id"] = id;
  row["content"] = content;
  row["created_at"] = now;
  row["updated_at"] = now;
  return row;
}

void DocumentTables::updateMarkdown(const std::string& id, const std::string& content) {
  // An unknown id matches no row, so nothing changes.
  db_.execute("UPDATE markdowns SET content = ?, updated_at = ? WHERE id = ?",
              {content, nowText(), id});
}

void DocumentTables::deleteMarkdown(const std::string& id) {
  db_.execute("DELETE FROM markdowns WHERE id = ?", {id});
}

std::vector<DbRow> DocumentTables::getTxtFolders() {
  if (!tableExists(db_, "txtfolder")) {
    // Creates both text tables, so a following getTxtItems finds txtitems.
    createTextTablesIfMissing(db_);
    return {};
  }
  return db_.query("SELECT * FROM txtfolder ORDER BY name ASC");
}

DbRow DocumentTables::createTxtFolder(const std::string& name) {
  const std::string now = nowText();
  const std::string id = newUuid();
  db_.execute("INSERT INTO txtfolder (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)",
              {id, name, now, now});
  DbRow row = DbRow::object();
  row["id"] = id;
  row["name"] = name;
  row["created_at"] = now;
  row["updated_at"] = now;
  return row;
}

std::vector<DbRow> DocumentTables::getTxtItems(const std::string& folderId) {
  if (!tableExists(db_, "txtitems")) {
    createTextTablesIfMissing(db_);
    return {};
  }
  return db_.query("SELECT * FROM txtitems WHERE folder_id = ? ORDER BY position ASC", {folderId});
}

// Inserts or updates the box at the folder and position given. The lookup and the write share a
// transaction, so both see the same rows.
void DocumentTables::saveTxtItem(const std::string& folderId, std::int64_t position,
                                 const std::string& content) {
  const std::string now = nowText();
  db_.transaction([&] {
    auto row = db_.queryOne("SELECT id FROM txtitems WHERE folder_id = ? AND position = ? LIMIT 1",
                            {folderId, position});
    if (!row) {
      db_.execute(
          "INSERT INTO txtitems (id, folder_id, content, position, created_at, updated_at) "
          "VALUES (?, ?, ?, ?, ?, ?)",
          {newUuid(), folderId, content, position, now, now});
    } else {
      db_.execute(
          "UPDATE txtitems SET content = ?, updated_at = ? WHERE folder_id = ? AND position = ?",
          {content, now, folderId, position});
    }
  });
}

void DocumentTables::deleteTxtFolder(const std::string& folderId) {
  // The boxes go first and explicitly: the declared cascade never fires. One transaction, so
  // a folder never outlives its boxes half-deleted.
  db_.transaction([&] {
    db_.execute("DELETE FROM txtitems WHERE folder_id = ?", {folderId});
    db_.execute("DELETE FROM txtfolder WHERE id = ?", {folderId});
  });
}

DbRow DocumentTables::renameTxtFolder(const std::string& folderId, const std::string& name) {
  // Throws when the table is missing, when the folder is not found, or when another folder already
  // has the name. The name check excludes this folder, so renaming a folder to its own name
  // passes.
  if (!tableExists(db_, "txtfolder")) throw std::runtime_error("文本文件夹表不存在");
  return db_.transaction([&] {
    if (!db_.queryOne("SELECT id FROM txtfolder WHERE id = ? LIMIT 1", {folderId})) {
      throw std::runtime_error("找不到指定的文件夹");
    }
    if (db_.queryOne("SELECT id FROM txtfolder WHERE name = ? AND id != ? LIMIT 1",
                     {name, folderId})) {
      throw std::runtime_error("文件夹名称已存在");
    }
    db_.execute("UPDATE txtfolder SET name = ?, updated_at = ? WHERE id = ?",
                {name, nowText(), folderId});
    auto row = db_.queryOne("SELECT * FROM txtfolder WHERE id = ? LIMIT 1", {folderId});
    // The row read back after the update; a null DbRow if it is gone.
    return row.value_or(DbRow(nullptr));
  });
}

}  // namespace corvelo::database
