#pragma once
// What a conversation row held when a process last read or wrote it, so that a save can tell
// whether another writer (another program, a copy of the app of another session or version)
// changed the row since: its messages and model, by a digest, and whether there was a row.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/services/database/sqlite_connection.h"

namespace corvelo::database {

struct StoredStamp {
  bool present = false;
  std::uint64_t digest = 0;
  bool operator==(const StoredStamp&) const = default;
};

StoredStamp stampOf(std::string_view messages, std::string_view modelId);

// Where a process's conversation is stored and what its row held when the process last read or
// wrote it. Shared by the process and its saves, so that a save queued behind another compares
// with what that one wrote and goes where that one went.
class SaveBase {
 public:
  struct Where {
    std::string noteId;
    StoredStamp stamp;
  };
  explicit SaveBase(Where where) : where_(std::move(where)) {}
  Where get() const {
    std::lock_guard lock(mutex_);
    return where_;
  }
  void set(Where where) {
    std::lock_guard lock(mutex_);
    where_ = std::move(where);
  }

 private:
  mutable std::mutex mutex_;
  Where where_;
};

// The stamps this store last wrote, each valid for as long as nothing at all was written to the
// file since, neither through its connection nor by any other: then the row need not be read
// again to be compared. Remembered after the commit, looked up inside the next write's
// transaction. Worker thread only.
class KnownStamps {
 public:
  std::optional<StoredStamp> find(SqliteConnection& db, const std::string& notebookId,
                                  const std::string& noteId);
  void remember(SqliteConnection& db, const std::string& notebookId, const std::string& noteId,
                StoredStamp stamp);

 private:
  struct Known {
    std::uint64_t connection;
    std::int64_t dataVersion;
    std::int64_t changes;
    StoredStamp stamp;
  };
  std::map<std::string, Known> known_;
};

}  // namespace corvelo::database
