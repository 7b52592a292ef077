#pragma once
// A real notebook store in a temporary support folder, reached the way the documents pages
// reach it, and reads of what it holds.

#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "lib/core/async/pending_work.h"
#include "lib/core/async/run_until_done.h"
#include "lib/screens/markdown_editor/document_store.h"
#include "lib/services/database_service.h"

namespace corvelo::testing {

struct TempNotebook {
  TempDir dir;
  DatabaseService service{DatabaseEnvironment{
      [this]() -> Task<std::string> { co_return dir.path().string(); },
      [](std::string, std::string) -> Task<bool> { co_return true; }}};
  DocumentStore store{service};

  // Lets every queued store operation and what follows it finish, without moving time.
  void settle() {
    runLoopUntil([&] { return store.outstanding() == 0 && PendingWork::count() == 0; });
  }

  std::string file(const std::string& notebook = "Default") const {
    return (dir.path() / "corvelo" / "conversations" / (notebook + ".covdata")).string();
  }

  // The documents' contents, newest first.
  std::vector<std::string> documents() {
    auto rows = runUntilDone(store.run<std::vector<database::DbRow>>(
        [](DocumentStore::Tables& tables) { return tables.getMarkdowns(); }));
    std::vector<std::string> contents;
    for (const auto& row : rows) contents.push_back(row["content"].get<std::string>());
    return contents;
  }

  // The stored boxes of a folder: position -> text.
  std::map<std::int64_t, std::string> boxes(const std::string& folder) {
    return runUntilDone(store.run<std::map<std::int64_t, std::string>>(
        [folder](DocumentStore::Tables& tables) {
          std::map<std::int64_t, std::string> texts;
          for (const auto& row : tables.getTxtFolders()) {
            if (row["name"] != folder) continue;
            for (const auto& item : tables.getTxtItems(row["id"].get<std::string>()))
              texts[item["position"].get<std::int64_t>()] =
                  item["content"].is_null() ? "" : item["content"].get<std::string>();
          }
          return texts;
        }));
  }

  // The first column of a query's rows, read from the notebook file outside the store.
  std::vector<std::string> query(const std::string& sql, const std::string& notebook = "Default") const {
    std::vector<std::string> values;
    sqlite3* db = nullptr;
    sqlite3_open_v2(file(notebook).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK)
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return values;
  }

  // Runs one statement on the notebook file outside the store (to break a table, say).
  void execute(const std::string& sql, const std::string& notebook = "Default") const {
    sqlite3* db = nullptr;
    sqlite3_open(file(notebook).c_str(), &db);
    char* error = nullptr;
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (!message.empty()) throw std::runtime_error(message);
  }
};

}  // namespace corvelo::testing
