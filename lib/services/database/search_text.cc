#include "lib/services/database/search_text.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/json_depth.h"
#include "lib/services/database/messages_decoding.h"

namespace corvelo::database {
namespace {

std::string contentText(const nlohmann::json& message) {
  if (!message.is_object()) return "";
  auto content = message.find("content");
  if (content == message.end() || content->is_null()) return "";
  if (content->is_string()) return content->get<std::string>();
  // Another program's content nested too deep for dump() is no text anyone searches for.
  if (jsonDeeperThan(*content)) return "";
  return content->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string foldForSearch(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    std::string folded(text);
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
  }
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  gchar* folded = g_utf8_casefold(valid, -1);
  std::string out(folded);
  g_free(folded);
  g_free(valid);
  return out;
}

std::string shownMessagesText(const std::string& messages) {
  return shownMessagesText(std::string_view(messages));
}

std::string shownMessagesText(std::string_view messages) {
  auto list = decodeJsonText<nlohmann::json>(messages);
  if (list.is_discarded() || !list.is_array()) return "";
  std::string text;
  for (const auto& message : list) {
    if (!text.empty()) text += '\n';
    text += contentText(message);
  }
  return text;
}

void prepareSearchText(SqliteConnection& db) {
  db.transaction([&db] {
    // A replace (INSERT OR REPLACE, or an UPDATE OR REPLACE onto another row's id) removes the
    // old row without its delete trigger, unless the writer turned recursive triggers on; the
    // insert and the id change each forget the text kept under the id they write.
    const bool replacesCovered =
        db.queryOne(
              "SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = "
              "'conversation_search_text_inserted'")
            .has_value();
    db.exec(
        "CREATE TABLE IF NOT EXISTS conversation_search_text (conversation_id TEXT PRIMARY KEY, "
        "text TEXT NOT NULL);"
        "CREATE TRIGGER IF NOT EXISTS conversation_search_text_changed AFTER UPDATE OF messages "
        "ON conversations BEGIN DELETE FROM conversation_search_text WHERE conversation_id = "
        "OLD.id; END;"
        "CREATE TRIGGER IF NOT EXISTS conversation_search_text_removed AFTER DELETE ON "
        "conversations BEGIN DELETE FROM conversation_search_text WHERE conversation_id = "
        "OLD.id; END;"
        "CREATE TRIGGER IF NOT EXISTS conversation_search_text_inserted AFTER INSERT ON "
        "conversations BEGIN DELETE FROM conversation_search_text WHERE conversation_id = "
        "NEW.id; END;"
        "CREATE TRIGGER IF NOT EXISTS conversation_search_text_moved AFTER UPDATE OF id ON "
        "conversations BEGIN DELETE FROM conversation_search_text WHERE conversation_id IN "
        "(OLD.id, NEW.id); END;");
    // Text kept before these triggers existed may be a replaced row's: made again, once.
    if (!replacesCovered) db.exec("DELETE FROM conversation_search_text");
  });
}

namespace {

// The ids of the conversations without text, the first one only when `first`. The ids alone
// come from the key's index; only rows without text are read whole.
std::vector<std::string> missingSearchText(SqliteConnection& db, bool first) {
  std::vector<std::string> missing;
  db.each(std::string("SELECT id FROM conversations WHERE NOT EXISTS (SELECT 1 FROM "
                      "conversation_search_text t WHERE t.conversation_id = conversations.id)") +
              (first ? " LIMIT 1" : ""),
          {}, [&missing](const RowView& row) {
            Field id = row("id");
            if (id.kind == Field::Kind::Text) missing.emplace_back(id.text);
          });
  return missing;
}

// The folded text of the conversation's messages, read in place; none when `giveWay` turned
// true on the way.
std::optional<std::string> searchTextOf(SqliteConnection& db, const std::string& id,
                                        const std::function<bool()>& giveWay) {
  std::string shown;
  db.each("SELECT messages FROM conversations WHERE id = ?", {id}, [&shown](const RowView& row) {
    const Field messages = row("messages");
    if (messages.kind == Field::Kind::Text) shown = shownMessagesText(messages.text);
  });
  if (giveWay()) return std::nullopt;
  std::string folded = foldForSearch(shown);
  if (giveWay()) return std::nullopt;
  return folded;
}

void storeSearchText(SqliteConnection& db, const std::string& id, std::string text) {
  std::vector<SqlArg> args;
  args.emplace_back(id);
  args.emplace_back(std::move(text));  // a long conversation's text is not copied for the bind
  db.execute(
      "INSERT OR REPLACE INTO conversation_search_text (conversation_id, text) VALUES (?, ?)",
      args);
}

}  // namespace

namespace {

// Makes and stores the search text of one conversation. The messages are read and folded
// outside any write transaction (a 92 MB conversation takes seconds, and a write lock held
// that long keeps every other writer of the notebook waiting); the write is a short one,
// and goes through only when no other connection changed the notebook meanwhile. Answers
// false when it gave way or the notebook changed: the text is made again later.
bool storeSearchTextOutsideTheWrite(SqliteConnection& db, const std::string& id,
                                    const std::function<bool()>& giveWay) {
  const std::int64_t before = db.dataVersion();
  auto text = searchTextOf(db, id, giveWay);
  if (!text) return false;
  bool stored = false;
  db.transaction([&] {
    // Writes of this connection run on this thread only, so none came in between; another
    // connection's commit shows in the data version.
    if (db.dataVersion() != before) return;
    storeSearchText(db, id, std::move(*text));
    stored = true;
  });
  return stored;
}

}  // namespace

void fillMissingSearchText(SqliteConnection& db) {
  const auto never = [] { return false; };
  for (const auto& id : missingSearchText(db, false)) {
    if (storeSearchTextOutsideTheWrite(db, id, never)) continue;
    // Changed meanwhile by another program: read again under the write lock, so a search
    // finds everything.
    db.transaction([&] { storeSearchText(db, id, *searchTextOf(db, id, never)); });
  }
}

bool fillOneMissingSearchText(SqliteConnection& db, const std::function<bool()>& giveWay) {
  std::vector<std::string> missing = missingSearchText(db, true);
  if (missing.empty()) return false;
  storeSearchTextOutsideTheWrite(db, missing.front(), giveWay);
  return true;
}

}  // namespace corvelo::database
