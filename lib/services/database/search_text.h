#pragma once

#include <functional>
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

// What the search compares: the text case-folded (any script), never failing on bytes that
// are not UTF-8.
std::string foldForSearch(std::string_view text);
// The contents of the messages of a stored messages container, one message a line; "" for a
// container that is not a JSON array.
std::string shownMessagesText(const std::string& messages);
std::string shownMessagesText(std::string_view messages);

}  // namespace corvelo::database
