#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/services/database/sqlite_connection.h"

namespace corvelo::database {

// Markdown documents (`markdowns`) and text-storage folders and boxes (`txtfolder`,
// `txtitems`) of the open notebook. Rows are maps keyed by column name.
class DocumentTables {
 public:
  explicit DocumentTables(SqliteConnection& db) : db_(db) {}

  std::vector<DbRow> getMarkdowns();
  std::optional<DbRow> getMarkdown(const std::string& id);
  // As getMarkdowns and getMarkdown, for long documents: each row visited, newest first, with
  // its id and the first `most` bytes of its content (reading no more of it) and whether that
  // is all of it; and one document's content alone, copied once ("" for a null content).
  void eachMarkdownStart(
      size_t most,
      const std::function<void(const std::string& id, std::string_view start, bool whole)>& visit);
  std::optional<std::string> getMarkdownContent(const std::string& id);
  DbRow createMarkdown(const std::string& content);
  void updateMarkdown(const std::string& id, const std::string& content);
  void deleteMarkdown(const std::string& id);

  std::vector<DbRow> getTxtFolders();
  DbRow createTxtFolder(const std::string& name);
  std::vector<DbRow> getTxtItems(const std::string& folderId);
  void saveTxtItem(const std::string& folderId, std::int64_t position, const std::string& content);
  void deleteTxtFolder(const std::string& folderId);
  DbRow renameTxtFolder(const std::string& folderId, const std::string& name);

 private:
  SqliteConnection& db_;
};

}  // namespace corvelo::database
