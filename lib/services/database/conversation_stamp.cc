/*
 * Digests a conversation's messages and model into a stamp, and remembers per notebook and note
 * the stamp last written. A remembered stamp is answered only while the connection serial, its
 * total changes and the data version all still match what they were when it was remembered; on any
 * mismatch the entry is dropped and nothing is answered.
 */
#include "lib/services/database/conversation_stamp.h"

#include <functional>

namespace corvelo::database {
namespace {

std::string keyOf(const std::string& notebookId, const std::string& noteId) {
  return notebookId + '\n' + noteId;
}

}  // namespace

StoredStamp stampOf(std::string_view messages, std::string_view modelId) {
  const std::hash<std::string_view> hash;
  // The messages' hash is multiplied and then XORed with the model's hash. A stamp made here is
  // always present; the stamp for a missing row is the default one.
  return StoredStamp{true, hash(messages) * 1099511628211ull ^ hash(modelId)};
}

std::optional<StoredStamp> KnownStamps::find(SqliteConnection& db, const std::string& notebookId,
                                             const std::string& noteId) {
  auto it = known_.find(keyOf(notebookId, noteId));
  if (it == known_.end()) return std::nullopt;
  const Known& known = it->second;
  // A write through this connection moves totalChanges, and a write by another connection moves
  // dataVersion. The entry is erased so it is not checked again.
  if (known.connection != db.serial() || known.changes != db.totalChanges() ||
      known.dataVersion != db.dataVersion()) {
    known_.erase(it);
    return std::nullopt;
  }
  return known.stamp;
}

void KnownStamps::remember(SqliteConnection& db, const std::string& notebookId,
                           const std::string& noteId, StoredStamp stamp) {
  // Few conversations are written in one run; a map of the closed connections' would grow only
  // as far as those.
  known_[keyOf(notebookId, noteId)] = Known{db.serial(), db.dataVersion(), db.totalChanges(), stamp};
}

}  // namespace corvelo::database
