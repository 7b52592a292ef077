/*
 * Runs a notebook's tree and conversation operations on the connection it is given: reading,
 * inserting, moving, copying, duplicating and deleting `titleitems` rows, and reading, saving and
 * stamping the conversation row tied to a note. Rows travel as DbRow maps that insertRow turns
 * into an INSERT with every value bound, while list reads go through readNotes straight off the
 * statement. Writes of several steps (delete, copy, duplicate, save) each run inside one
 * db_.transaction, so they land whole or not at all. keepBeside builds on getNote, insertNote and
 * saveConversation, and searchNotes calls fillMissingSearchText before it reads
 * conversation_search_text.
 */
#include "lib/services/database/notes_tree.h"

#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "lib/core/json_depth.h"
#include "lib/core/log.h"
#include "lib/models/date_time.h"
#include "lib/services/database/messages_decoding.h"
#include "lib/services/database/schema.h"
#include "lib/services/database/search_text.h"
#include "lib/services/database/uuid.h"

namespace corvelo::database {

namespace {

// Thrown both before a copy, when the target lies inside the copied folder, and during it, when
// parent links loop back to a row already copied.
constexpr const char* kCopyIntoItself =
    "Cannot copy a folder into itself or into one of its own sub-folders";

// The orders callers may ask for; an ORDER BY text cannot be a bound parameter, so only these
// fixed texts ever reach SQL.
const std::string& checkedOrder(const std::string& order) {
  // The match is exact and case-sensitive: "title ASC" passes, "title asc" throws. The returned
  // reference points at the static entry, never at the caller's string.
  static const std::array<std::string, 4> kOrders = {"updated_at DESC", "updated_at ASC",
                                                     "title ASC", "title DESC"};
  for (const auto& known : kOrders) {
    if (known == order) return known;
  }
  throw std::invalid_argument("Unsupported note order: " + order);
}

// Turns one JSON value of a row back into a bindable SqlArg: null, integer, float and string map
// directly, a binary becomes a string of its bytes, and anything else (a bool, object or array) is
// bound as its JSON text, so true goes in as "true".
SqlArg argOf(const DbRow& value) {
  if (value.is_null()) return nullptr;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return value.get<double>();
  if (value.is_string()) return value.get<std::string>();
  if (value.is_binary()) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
  }
  return value.dump();
}

// Answers "" for a missing or null key, the string itself for a string, and the JSON text of any
// other value, so a number 42 gives "42".
std::string textAt(const nlohmann::json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  // Nested too deep for dump() (another program's value): no text to show.
  return jsonDeeperThan(*it) ? "" : it->dump();
}

// Wraps the name in double quotes and doubles each quote inside it, so a"b becomes "a""b" and the
// name cannot end the identifier early.
std::string quoteIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Takes the first user message whose content is not all whitespace; one of only spaces is passed
// over and the next is tried. Example: content "  Hello there \nmore" gives "Hello there": leading
// whitespace goes, the text stops at the first line break, then trailing whitespace goes. Messages
// that do not decode to an array, or hold no such message, give `untitled`.
std::string conversationTitle(const std::string& messages, const std::string& untitled) {
  const auto list = decodeJsonText<nlohmann::json>(messages);
  if (!list.is_array()) return untitled;
  for (const auto& message : list) {
    if (!message.is_object() || textAt(message, "role") != "user") continue;
    std::string text = textAt(message, "content");
    const char* space = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) continue;
    text = text.substr(first);
    // With no CR or LF, find_first_of gives npos and substr keeps the whole text.
    text = text.substr(0, text.find_first_of("\r\n"));
    // The first character is not whitespace, so find_last_not_of never gives npos here and +1 is
    // the trimmed length.
    return text.substr(0, text.find_last_not_of(space) + 1);
  }
  return untitled;
}

std::vector<Note> NotesTree::readNotes(const std::string& sql, const std::vector<SqlArg>& args) {
  // Straight from the statement: no row map is built for lists that can hold thousands.
  std::vector<Note> notes;
  // Each Note is built from the row view, in the order the statement yields rows.
  db_.each(sql, args, [&notes](const RowView& row) { notes.push_back(Note::fromFields(row)); });
  return notes;
}

void NotesTree::insertRow(const std::string& table, const DbRow& row) {
  // Column names come from our own maps or from the file's own schema, quoted; every value
  // is bound.
  std::string columns, marks;
  std::vector<SqlArg> args;
  for (const auto& [key, value] : row.items()) {
    // args grows once per column, so it is empty only before the first one and no leading comma is
    // written.
    if (!args.empty()) {
      columns += ", ";
      marks += ", ";
    }
    columns += quoteIdentifier(key);
    marks += "?";
    args.push_back(argOf(value));
  }
  // Example: a row with id and title gives INSERT INTO "titleitems" ("id", "title") VALUES (?, ?),
  // the values bound in the same order as the names.
  db_.execute("INSERT INTO " + quoteIdentifier(table) + " (" + columns + ") VALUES (" + marks + ")",
              args);
}

std::vector<Note> NotesTree::getNotes(const std::string& parentId, const std::string& order) {
  // checkedOrder throws on an unsupported order before any query runs.
  return readNotes("SELECT * FROM titleitems WHERE parent_id = ? ORDER BY " + checkedOrder(order),
                   {parentId});
}

Note NotesTree::getNote(const std::string& id) {
  auto row = db_.queryOne("SELECT * FROM titleitems WHERE id = ? LIMIT 1", {id});
  if (!row) throw std::runtime_error("Note not found");
  return Note::fromMap(*row);
}

std::string NotesTree::insertNote(const Note& note) {
  // A fresh id replaces any the note carries, and notebook_id is dropped because titleitems has no
  // such column.
  std::string id = newUuid();
  DbRow map = note.toMap();
  map["id"] = id;
  map.erase("notebook_id");
  insertRow("titleitems", map);
  return id;
}

void NotesTree::updateNoteTitle(const std::string& id, const std::string& title) {
  // An unknown id changes no row and raises no error.
  db_.execute("UPDATE titleitems SET title = ?, updated_at = ? WHERE id = ?",
              {title, nowText(), id});
}

std::vector<std::string> NotesTree::deleteNote(const std::string& id) {
  // The note and everything below it, each once however its parent links loop.
  std::vector<std::string> doomed;
  // UNION, unlike UNION ALL, drops rows already found, which is what ends the recursion on a loop.
  // Only text ids are kept.
  db_.each(
      "WITH RECURSIVE below(id) AS (SELECT id FROM titleitems WHERE id = ? UNION SELECT t.id FROM "
      "titleitems t JOIN below b ON t.parent_id = b.id) SELECT id FROM below",
      {id}, [&doomed](const RowView& row) {
        Field found = row("id");
        if (found.kind == Field::Kind::Text) doomed.emplace_back(found.text);
      });
  // An unknown id finds no row, so nothing is written and secure_delete is never touched.
  if (doomed.empty()) return doomed;
  // All ids go as one JSON array bound to a single parameter and unpacked by json_each, so any
  // number of them fits; invalid UTF-8 is replaced rather than making dump throw.
  const std::string ids =
      nlohmann::json(doomed).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // What a user deletes goes from the file too: the freed pages are overwritten, not left.
  db_.exec("PRAGMA secure_delete = ON");
  try {
    db_.transaction([&] {
      const std::string conversations =
          "SELECT id FROM conversations WHERE titleitem_id IN (SELECT value FROM json_each(?))";
      // Search text goes first because its rows are found through conversations, which the next
      // statement deletes; an older file may lack the table.
      if (tableExists(db_, "conversation_search_text"))
        db_.execute("DELETE FROM conversation_search_text WHERE conversation_id IN (" +
                        conversations + ")",
                    {ids});
      db_.execute("DELETE FROM conversations WHERE id IN (" + conversations + ")", {ids});
      db_.execute("DELETE FROM titleitems WHERE id IN (SELECT value FROM json_each(?))", {ids});
    });
  } catch (...) {
    db_.exec("PRAGMA secure_delete = OFF");
    throw;
  }
  db_.exec("PRAGMA secure_delete = OFF");
  return doomed;
}

void NotesTree::moveNoteToParent(const std::string& id, const std::string& parentId) {
  // Only parent_id changes; updated_at is left as it was.
  db_.execute("UPDATE titleitems SET parent_id = ? WHERE id = ?", {parentId, id});
}

std::optional<std::string> NotesTree::getNoteContent(const std::string& id) {
  auto row = db_.queryOne("SELECT content FROM titleitems WHERE id = ? LIMIT 1", {id});
  // No row and a non-text content, NULL included, both answer nullopt.
  if (!row) return std::nullopt;
  const auto& content = (*row)["content"];
  if (!content.is_string()) return std::nullopt;
  return content.get<std::string>();
}

void NotesTree::refuseCopyIntoOwnSubtree(const Note& note, const std::string& parentId) {
  // A note without an id has nothing below it to guard. Example: copying folder A into its child B
  // starts at B, whose parent is A, and throws; the walk ends at a parent id with no row or whose
  // parent_id is not text.
  if (!note.id) return;
  // Walk up from the target; the visited set ends the walk on a tree that loops.
  std::unordered_set<std::string> visited;
  std::string current = parentId;
  while (visited.insert(current).second) {
    if (current == *note.id) throw std::invalid_argument(kCopyIntoItself);
    auto row = db_.queryOne("SELECT parent_id FROM titleitems WHERE id = ? LIMIT 1", {current});
    if (!row || !(*row)["parent_id"].is_string()) return;
    current = (*row)["parent_id"].get<std::string>();
  }
}

std::string NotesTree::copyNoteToParent(const Note& note, const std::string& parentId) {
  // The ancestry check runs before the transaction opens, and only for folders.
  if (note.isFolderNote()) refuseCopyIntoOwnSubtree(note, parentId);
  // The whole copy lands or none of it does.
  return db_.transaction([&] {
    // One set is shared across the whole recursion.
    std::unordered_set<std::string> involved;
    return copyRecursively(note, parentId, involved);
  });
}

std::string NotesTree::copyRecursively(const Note& note, const std::string& parentId,
                                       std::unordered_set<std::string>& involved) {
  std::optional<std::string> stored;
  // When the note has an id, the copy takes the content stored in its row rather than what the
  // Note value holds.
  if (note.id) stored = getNoteContent(*note.id);
  std::string copyId = newUuid();
  NoteChanges changes;
  changes.id = copyId;
  changes.parentId = parentId;
  changes.content = stored;
  DbRow map = note.copyWith(changes).toMap();
  map.erase("notebook_id");
  insertRow("titleitems", map);
  // Both the copy's id and the original's go into `involved`, so a child that is an original
  // already copied or one of the new copies is caught below.
  involved.insert(copyId);
  if (!note.id) return copyId;
  involved.insert(*note.id);

  // getConversation reads one row, so at most one conversation is copied, under a new id with the
  // copy's time.
  if (auto conversation = getConversation(*note.id)) {
    std::string now = nowText();
    db_.execute(
        "INSERT INTO conversations (id, titleitem_id, messages, model_id, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {newUuid(), copyId, conversation->messages, conversation->modelId, now, now});
  }
  if (note.isFolderNote()) {
    // Children are copied in updated_at DESC order, each under this copy.
    for (const Note& child : getNotes(*note.id, "updated_at DESC")) {
      // Parent links that loop back would otherwise copy the same rows, or the copies, forever.
      if (child.id && involved.contains(*child.id)) throw std::invalid_argument(kCopyIntoItself);
      copyRecursively(child, copyId, involved);
    }
  }
  return copyId;
}

// Copies every column of the row as stored, including columns this code never names, then every
// conversation row of the note; children are not duplicated. Example: title "Plans" becomes "Plans
// (Copy)", a non-text title becomes "null (Copy)", and both times are set to now.
std::string NotesTree::duplicateNote(const std::string& id, const std::string& parentId) {
  return db_.transaction([&] {
    auto row = db_.queryOne("SELECT * FROM titleitems WHERE id = ? LIMIT 1", {id});
    if (!row) throw std::runtime_error("Note not found");
    std::string now = nowText();
    std::string newId = newUuid();
    DbRow copy = *row;
    copy["id"] = newId;
    copy["parent_id"] = parentId;
    std::string title = copy["title"].is_string() ? copy["title"].get<std::string>() : "null";
    copy["title"] = title + " (Copy)";
    copy["created_at"] = now;
    copy["updated_at"] = now;
    insertRow("titleitems", copy);
    for (DbRow conversation :
         db_.query("SELECT * FROM conversations WHERE titleitem_id = ?", {id})) {
      conversation["id"] = newUuid();
      conversation["titleitem_id"] = newId;
      conversation["created_at"] = now;
      conversation["updated_at"] = now;
      insertRow("conversations", conversation);
    }
    return newId;
  });
}

std::vector<Note> NotesTree::searchNotes(const std::string& text) {
  // The text is compared with what the chat shows (titles and the messages' contents, never
  // the JSON they are stored in), case-folded on both sides, as plain text: "%", "_" and "\\"
  // are characters like any other.
  const std::string wanted = foldForSearch(text);
  // Fills conversation_search_text where it is missing before the message query reads that table.
  fillMissingSearchText(db_);
  nlohmann::json byTitle = nlohmann::json::array();
  nlohmann::json byMessages = nlohmann::json::array();
  db_.each("SELECT id, title, content, is_folder FROM titleitems", {},
           [&byTitle, &wanted](const RowView& row) {
             Field id = row("id");
             if (id.kind != Field::Kind::Text) return;
             Field content = row("content");
             // A title can match for any item, content only for a conversation (is_folder 0).
             const bool conversation = row("is_folder").integer == 0;
             if (foldForSearch(row("title").text).find(wanted) != std::string::npos ||
                 (conversation && foldForSearch(content.text).find(wanted) != std::string::npos))
               byTitle.push_back(std::string(id.text));
           });
  // DISTINCT gives each note once even when several of its conversations match.
  db_.each(
      "SELECT DISTINCT c.titleitem_id FROM conversation_search_text t JOIN conversations c ON "
      "c.id = t.conversation_id WHERE instr(t.text, ?) > 0",
      {wanted}, [&byMessages](const RowView& row) {
        Field id = row("titleitem_id");
        if (id.kind == Field::Kind::Text) byMessages.push_back(std::string(id.text));
      });
  // The ids go in as two bound lists; each note comes once, and a folder by its title only.
  return readNotes(
      "SELECT * FROM titleitems WHERE id IN (SELECT value FROM json_each(?)) OR (is_folder = 0 "
      "AND id IN (SELECT value FROM json_each(?))) ORDER BY updated_at DESC",
      {byTitle.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
       byMessages.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

std::optional<ConversationRecord> NotesTree::getConversation(const std::string& id) {
  // Only the first row for the note is read.
  auto row = db_.queryOne("SELECT * FROM conversations WHERE titleitem_id = ? LIMIT 1", {id});
  if (!row) return std::nullopt;
  return ConversationRecord::fromMap(*row);
}

std::optional<NotesTree::DecodedConversation> NotesTree::getDecodedConversation(
    const std::string& id) {
  // Stays empty when the note has no conversation row.
  std::optional<DecodedConversation> decoded;
  db_.each("SELECT * FROM conversations WHERE titleitem_id = ? LIMIT 1", {id},
           [&decoded, &id](const RowView& row) {
             // The columns as ConversationRecord::fromMap takes them.
             auto text = [&row](const char* column) {
               const Field field = row(column);
               // A required column that is missing or not text throws invalid_argument.
               if (field.kind != Field::Kind::Text)
                 throw std::invalid_argument(std::string("Invalid conversation field: ") + column);
               return field.text;
             };
             const Field model = row("model_id");
             // An older file may lack model_id, or hold NULL there; modelId is then left as
             // constructed.
             const bool hasModel = model.kind != Field::Kind::Missing && model.kind != Field::Kind::Null;
             DecodedConversation found;
             found.record.id = text("id");
             found.record.titleitemId = text("titleitem_id");
             // Messages another program wrote as a blob read as the bytes they hold; the next
             // save writes them as text.
             const Field stored = row("messages");
             const std::string_view messages =
                 stored.kind == Field::Kind::Blob ? stored.text : text("messages");
             if (hasModel) found.record.modelId = text("model_id");
             found.record.createdAt = text("created_at");
             found.record.updatedAt = text("updated_at");
             // The stamp comes from the raw text before decoding, so the next save compares with
             // what the row held.
             found.stamp = stampOf(messages, found.record.modelId);
             found.messages = decodeStoredJson(messages);
             // Values nested too deep are removed from the decoded tree, and their count is
             // logged.
             if (const size_t dropped = dropTooDeepValues(found.messages); dropped > 0)
               printLine("Conversation " + id + ": " + std::to_string(dropped) +
                         " values nested too deep were left out");
             // A container that is not an array is marked discarded and its text kept as found in
             // record.messages.
             if (!found.messages.is_array()) {
               found.messages = nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
               found.record.messages = std::string(messages);
             }
             decoded = std::move(found);
           });
  return decoded;
}

void NotesTree::saveConversation(const std::string& id, const std::string& modelId,
                                 const std::string& messages) {
  const std::string now = nowText();
  // Looks up the note's row and then inserts or updates it in one transaction: a new row gets a
  // new id and both times now; an existing one keeps its id and created_at.
  db_.transaction([&] {
    auto row = db_.queryOne("SELECT id FROM conversations WHERE titleitem_id = ? LIMIT 1", {id});
    if (!row) {
      db_.execute(
          "INSERT INTO conversations (id, titleitem_id, messages, model_id, created_at, "
          "updated_at) VALUES (?, ?, ?, ?, ?, ?)",
          {newUuid(), id, messages, modelId, now, now});
    } else {
      db_.execute(
          "UPDATE conversations SET messages = ?, model_id = ?, updated_at = ? WHERE id = ?",
          {messages, modelId, now, argOf((*row)["id"])});
    }
  });
}

StoredStamp NotesTree::conversationStamp(const std::string& id) {
  // Read in place, not copied out: a long conversation is compared at every save. The columns
  // as a load reads them (a file of an older version may lack the model's).
  StoredStamp stamp;
  // No row leaves the stamp default-constructed; a non-text model_id counts as empty.
  db_.each("SELECT * FROM conversations WHERE titleitem_id = ? LIMIT 1", {id},
           [&stamp](const RowView& row) {
             const Field model = row("model_id");
             stamp = stampOf(row("messages").text,
                             model.kind == Field::Kind::Text ? model.text : std::string_view());
           });
  return stamp;
}

NotesTree::Beside NotesTree::keepBeside(const std::string& noteId, const std::string& modelId,
                                        const std::string& messages, const KeptTitles& titles) {
  std::optional<Note> original;
  // Any exception from getNote, not only "Note not found", is taken as the note being gone.
  try {
    original = getNote(noteId);
  } catch (const std::exception&) {
    original.reset();  // gone: the conversation stands at the top level
  }
  // A folder counts like a missing note: the new conversation goes to the top level.
  const bool beside = original && !original->isFolderNote();
  Note added;
  if (beside) {
    added.title = titles.conflict;
    // Only the first "@title" (6 characters) is replaced: conflict "@title (conflict)" with
    // original "Plans" gives "Plans (conflict)".
    if (const size_t at = added.title.find("@title"); at != std::string::npos)
      added.title.replace(at, 6, original->title);
  } else {
    added.title = conversationTitle(messages, titles.untitled);
  }
  added.content = "";
  // "0" is the schema's parent_id default, the top level.
  added.parentId = beside ? original->parentId : "0";
  added.createdAt = added.updatedAt = DateTime::now();
  // insertNote gives the new row its id; the Beside's title is the original's when kept beside,
  // else the new title.
  Beside kept{insertNote(added), beside ? original->title : added.title};
  saveConversation(kept.id, modelId, messages);
  return kept;
}

}  // namespace corvelo::database
