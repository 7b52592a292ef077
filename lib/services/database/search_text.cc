#include "lib/services/database/search_text.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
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

namespace {

// Case folding maps every character on its own, so a long text is folded a part at a time, cut
// between characters, to the same result as in one go.
constexpr size_t kFoldPart = size_t{1} << 20;

std::optional<std::string> foldInParts(std::string_view text, const std::function<bool()>& stop) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    std::string folded(text);
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
  }
  std::unique_ptr<gchar, decltype(&g_free)> valid(
      g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), g_free);
  // Up to the first NUL, where folding the whole text would end.
  std::string_view rest(valid.get());
  std::string out;
  out.reserve(rest.size());
  while (!rest.empty()) {
    if (stop && stop()) return std::nullopt;
    size_t cut = std::min(kFoldPart, rest.size());
    while (cut < rest.size() && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) ++cut;
    std::unique_ptr<gchar, decltype(&g_free)> folded(
        g_utf8_casefold(rest.data(), static_cast<gssize>(cut)), g_free);
    out += folded.get();
    rest.remove_prefix(cut);
  }
  return out;
}

}  // namespace

std::string foldForSearch(std::string_view text) {
  return *foldInParts(text, {});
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

// The ids of the conversations without text. The ids alone come from the key's index; only
// rows without text are read whole.
std::vector<std::string> missingSearchText(SqliteConnection& db) {
  std::vector<std::string> missing;
  db.each(
      "SELECT id FROM conversations WHERE NOT EXISTS (SELECT 1 FROM "
      "conversation_search_text t WHERE t.conversation_id = conversations.id)",
      {}, [&missing](const RowView& row) {
        Field id = row("id");
        if (id.kind == Field::Kind::Text) missing.emplace_back(id.text);
      });
  return missing;
}

// The folded text of the conversation's messages, read in place.
std::string searchTextOf(SqliteConnection& db, const std::string& id) {
  std::string shown;
  db.each("SELECT messages FROM conversations WHERE id = ?", {id}, [&shown](const RowView& row) {
    const Field messages = row("messages");
    if (messages.kind == Field::Kind::Text) shown = shownMessagesText(messages.text);
  });
  return foldForSearch(shown);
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
// false when the notebook changed.
bool storeSearchTextOutsideTheWrite(SqliteConnection& db, const std::string& id) {
  const std::int64_t before = db.dataVersion();
  std::string text = searchTextOf(db, id);
  bool stored = false;
  db.transaction([&] {
    // Writes of this connection run on this thread only, so none came in between; another
    // connection's commit shows in the data version.
    if (db.dataVersion() != before) return;
    storeSearchText(db, id, std::move(text));
    stored = true;
  });
  return stored;
}

}  // namespace

void fillMissingSearchText(SqliteConnection& db) {
  for (const auto& id : missingSearchText(db)) {
    if (storeSearchTextOutsideTheWrite(db, id)) continue;
    // Changed meanwhile by another program: read again under the write lock, so a search
    // finds everything.
    db.transaction([&] { storeSearchText(db, id, searchTextOf(db, id)); });
  }
}

SearchTextRead readOneMissingSearchText(SqliteConnection& db,
                                        const std::function<bool()>& giveWay) {
  SearchTextRead read;
  SearchTextSource source;
  source.connection = db.serial();
  source.dataVersion = db.dataVersion();
  source.totalChanges = db.totalChanges();
  std::int64_t cell = 0;
  bool isText = false;
  db.each(
      "SELECT rowid AS cell, id, typeof(messages) = 'text' AS is_text FROM conversations WHERE "
      "typeof(id) = 'text' AND NOT EXISTS (SELECT 1 FROM conversation_search_text t WHERE "
      "t.conversation_id = conversations.id) LIMIT 1",
      {}, [&](const RowView& row) {
        read.found = true;
        source.conversationId = std::string(row("id").text);
        cell = row("cell").integer;
        isText = row("is_text").integer != 0;
      });
  if (!read.found) return read;
  if (isText) {
    auto messages =
        db.readCellInParts("conversations", "messages", cell, kSearchTextReadPart, giveWay);
    if (!messages) return read;
    source.messages = std::move(*messages);
  }
  read.source = std::move(source);
  return read;
}

std::optional<std::string> makeSearchText(std::string_view messages,
                                          const std::function<bool()>& stop) {
  const std::string shown = shownMessagesText(messages);
  if (stop && stop()) return std::nullopt;
  return foldInParts(shown, stop);
}

bool storeSearchTextIfUnchanged(SqliteConnection& db, const SearchTextSource& source,
                                std::string text) {
  if (db.serial() != source.connection) return false;
  bool stored = false;
  db.transaction([&] {
    // Read under the write lock: this connection's own writes show in its total changes,
    // another connection's commits in the data version.
    if (db.dataVersion() != source.dataVersion || db.totalChanges() != source.totalChanges) return;
    const auto missing = db.queryOne(
        "SELECT 1 FROM conversations WHERE id = ? AND NOT EXISTS (SELECT 1 FROM "
        "conversation_search_text WHERE conversation_id = ?)",
        {source.conversationId, source.conversationId});
    if (!missing) return;
    storeSearchText(db, source.conversationId, std::move(text));
    stored = true;
  });
  return stored;
}

bool fillOneMissingSearchText(SqliteConnection& db, const std::function<bool()>& giveWay) {
  SearchTextRead read = readOneMissingSearchText(db, giveWay);
  if (!read.found) return false;
  if (!read.source || giveWay()) return true;
  auto text = makeSearchText(read.source->messages, giveWay);
  if (!text || giveWay()) return true;
  storeSearchTextIfUnchanged(db, *read.source, std::move(*text));
  return true;
}

}  // namespace corvelo::database
