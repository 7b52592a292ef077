#pragma once
// Thousands of conversations written straight into a notebook file in one transaction, as a
// long-used notebook holds them (one store job each would take minutes of fsyncs).

#include <filesystem>
#include <string>
#include <vector>

#include "lib/models/date_time.h"
#include "lib/services/database/sqlite_connection.h"
#include "lib/services/database/uuid.h"

namespace corvelo::testing {

// Adds `count` conversations titled `prefix` and a number under `parentId`, all older than
// anything made afterwards; returns their ids. The store must not hold the file open.
inline std::vector<std::string> storeManyConversations(const std::filesystem::path& notebookFile,
                                                       const std::string& parentId, int count,
                                                       const std::string& prefix) {
  database::SqliteConnection db(notebookFile.string());
  std::vector<std::string> ids;
  db.transaction([&] {
    for (int i = 0; i < count; ++i) {
      ids.push_back(database::newUuid());
      // Older ones further down in the newest-first order.
      char time[32];
      std::snprintf(time, sizeof time, "2020-01-01T%02d:%02d:%02d.000", (i / 3600) % 24,
                    (i / 60) % 60, i % 60);
      db.execute(
          "INSERT INTO titleitems (id, title, is_folder, parent_id, content, tags, created_at, "
          "updated_at) VALUES (?, ?, 0, ?, '', NULL, ?, ?)",
          {ids.back(), prefix + " " + std::to_string(i), parentId, std::string(time),
           std::string(time)});
    }
  });
  return ids;
}

}  // namespace corvelo::testing
