#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/services/database/sqlite_connection.h"

namespace corvelo::database {

// The conversations' text as the chat shows it, kept beside them for the search: one row per
// conversation row in the table `conversation_search_text`, holding the contents of its
// messages, case-folded. The `conversations` table stays as other programs and older versions
// read and write it: triggers forget the text of a row that is written, replaced, changed or
// removed, whoever writes it, and rows without text are filled before every search and, a row
// at a time, while the store has nothing else to do.

// Creates the table and its triggers when missing. The missing rows are not filled here: the
// text of a conversation of many megabytes takes seconds to make, which the open of a
// notebook does not wait for.
void prepareSearchText(SqliteConnection& db);
// Fills the rows that have no text yet (new, copied, or changed since).
void fillMissingSearchText(SqliteConnection& db);
// Fills the text of one conversation that has none; false when none lacks it. `giveWay` is
// asked between the steps: when it answers true, the row is left for later, unwritten.
bool fillOneMissingSearchText(SqliteConnection& db, const std::function<bool()>& giveWay);

// The same step in three parts, so that the text (seconds for a conversation of many
// megabytes) is made away from the connection's thread while that thread does other work:
// the stored messages read, the text made of them anywhere, and the text stored back only
// when nothing changed the notebook meanwhile.
struct SearchTextSource {
  std::string conversationId;
  std::string messages;  // as stored; "" when they are no text
  // The notebook as it was before the read: another connection's commit moves the data
  // version, a write of this one its total changes.
  std::uint64_t connection = 0;
  std::int64_t dataVersion = 0;
  std::int64_t totalChanges = 0;
};
struct SearchTextRead {
  bool found = false;  // a conversation has no text
  // Its messages, unless `giveWay` turned true between the parts of their read.
  std::optional<SearchTextSource> source;
};
// Reads the messages of one conversation without text, a part at a time: `giveWay` is asked
// between the parts, so a long read keeps nobody waiting for longer than one part (a few
// milliseconds).
constexpr size_t kSearchTextReadPart = size_t{4} << 20;
SearchTextRead readOneMissingSearchText(SqliteConnection& db, const std::function<bool()>& giveWay);
// The search text of stored messages, made on any thread; none when `stop` turned true on the
// way (it is asked between the parts of the work).
std::optional<std::string> makeSearchText(std::string_view messages,
                                          const std::function<bool()>& stop);
// Stores the text made of `source` when the connection is still the one it was read from,
// neither this connection nor another one has changed the notebook since, and the
// conversation still has no text; answers whether it did.
bool storeSearchTextIfUnchanged(SqliteConnection& db, const SearchTextSource& source,
                                std::string text);

// What the search compares: the text case-folded (any script), never failing on bytes that
// are not UTF-8.
std::string foldForSearch(std::string_view text);
// The contents of the messages of a stored messages container, one message a line; "" for a
// container that is not a JSON array.
std::string shownMessagesText(const std::string& messages);
std::string shownMessagesText(std::string_view messages);

}  // namespace corvelo::database
