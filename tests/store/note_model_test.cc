/*
 * Tests of the Note and ConversationRecord models: how they read a database row given as a DbRow,
 * what they reject, the map they write back, and their copy, equality and text forms. sampleRow
 * gives one complete titleitems row that each Note test starts from and alters.
 */
#include <gtest/gtest.h>

#include "lib/models/conversation_record.h"
#include "lib/models/note.h"

namespace corvelo {
namespace {

// created_at has three fraction digits and updated_at six, so the read-back checks that each keeps
// its own precision.
database::DbRow sampleRow() {
  return database::DbRow{{"id", "n1"},
                         {"title", "Title"},
                         {"is_folder", 1},
                         {"parent_id", "p"},
                         {"content", "c"},
                         {"tags", nullptr},
                         {"created_at", "2024-01-02T03:04:05.006"},
                         {"updated_at", "2024-01-02T03:04:05.006007"}};
}

TEST(StoreNoteModel, FromMapReadsEveryField) {
  Note note = Note::fromMap(sampleRow());
  EXPECT_EQ(note.id, "n1");
  EXPECT_EQ(note.title, "Title");
  EXPECT_EQ(note.isFolder, 1);
  EXPECT_EQ(note.parentId, "p");
  EXPECT_EQ(note.content, "c");
  EXPECT_FALSE(note.tags.has_value());
  EXPECT_FALSE(note.notebookId.has_value());
  EXPECT_EQ(note.createdAt.toIso8601(), "2024-01-02T03:04:05.006");
  EXPECT_EQ(note.updatedAt.toIso8601(), "2024-01-02T03:04:05.006007");
}

// An absent parent_id and a null one both come out as the root id 0.
TEST(StoreNoteModel, MissingParentIsTheRoot) {
  for (bool asNull : {false, true}) {
    auto row = sampleRow();
    if (asNull)
      row["parent_id"] = nullptr;
    else
      row.erase("parent_id");
    EXPECT_EQ(Note::fromMap(row).parentId, "0");
  }
}

// Each pair puts one wrong value into an otherwise good row: a null where a value is required, a
// text is_folder, a numeric title or id, or an unparsable time. Each must throw
// std::invalid_argument.
TEST(StoreNoteModel, FromMapFailsWithoutRequiredValues) {
  const std::vector<std::pair<const char*, database::DbRow>> broken = {
      {"title", nullptr},      {"is_folder", nullptr},       {"is_folder", "1"}, {"title", 3},
      {"created_at", nullptr}, {"updated_at", "not a time"}, {"id", 5}};
  for (const auto& [key, value] : broken) {
    auto row = sampleRow();
    row[key] = value;
    EXPECT_THROW(Note::fromMap(row), std::invalid_argument) << key << " = " << value.dump();
  }
}

// An offset time is written back in UTC with milliseconds and a Z: 03:04:05 at +01:00 becomes
// 02:04:05.000Z. The keys come out in the fixed order listed.
TEST(StoreNoteModel, ToMapKeysInOrderAndZoneWritten) {
  auto row = sampleRow();
  row["updated_at"] = "2024-01-02T03:04:05+01:00";
  auto map = Note::fromMap(row).toMap();
  std::vector<std::string> keys;
  for (const auto& [key, value] : map.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "title", "content", "tags", "parent_id", "is_folder",
                                      "notebook_id", "created_at", "updated_at"}));
  EXPECT_EQ(map["updated_at"], "2024-01-02T02:04:05.000Z");
  EXPECT_TRUE(map["tags"].is_null());
  EXPECT_TRUE(map["notebook_id"].is_null());
}

// Only the fields set in NoteChanges replace the note's own. notebookId, set after reading, is
// carried over, and an empty change set gives the same map.
TEST(StoreNoteModel, CopyWithReplacesOnlyGivenFields) {
  Note note = Note::fromMap(sampleRow());
  note.notebookId = "nb";
  NoteChanges changes;
  changes.title = "New";
  changes.updatedAt = database::DateTime::parse("2030-01-01T00:00:00.000");
  Note copy = note.copyWith(changes);
  EXPECT_EQ(copy.title, "New");
  EXPECT_EQ(copy.updatedAt.toIso8601(), "2030-01-01T00:00:00.000");
  EXPECT_EQ(copy.id, note.id);
  EXPECT_EQ(copy.content, note.content);
  EXPECT_EQ(copy.parentId, note.parentId);
  EXPECT_EQ(copy.notebookId, "nb");
  EXPECT_EQ(copy.createdAt, note.createdAt);
  EXPECT_EQ(note.copyWith({}).toMap(), note.toMap());
}

// Equality ignores the title here and follows the id. A default Note prints its id as null, an
// empty title, isFolder 0 and parent 0.
TEST(StoreNoteModel, ToStringAndEquality) {
  Note note = Note::fromMap(sampleRow());
  EXPECT_EQ(note.toString(), "Note(id: n1, title: Title, isFolder: 1, parentId: p)");
  Note other = note;
  other.title = "Different";
  EXPECT_EQ(note, other);
  other.id = "n2";
  EXPECT_NE(note, other);
  Note fresh;
  EXPECT_EQ(fresh.toString(), "Note(id: null, title: , isFolder: 0, parentId: 0)");
}

// The record's six fields are given in order. A map round trip gives back an equal record,
// messages is required, and a row without model_id reads as an empty model id.
TEST(StoreConversationRecord, RoundTripAndContainerText) {
  ConversationRecord record{
      "r", "n", "[]", "m", "2024-01-01T00:00:00.000", "2024-01-01T00:00:00.000"};
  EXPECT_EQ(ConversationRecord::fromMap(record.toMap()), record);
  auto row = record.toMap();
  row.erase("messages");
  EXPECT_THROW(ConversationRecord::fromMap(row), std::invalid_argument);
  // A file of an older version without the model column.
  auto old = record.toMap();
  old.erase("model_id");
  EXPECT_EQ(ConversationRecord::fromMap(old).modelId, "");

  nlohmann::ordered_json messages = nlohmann::ordered_json::array(
      {{{"role", "user"}, {"content", "Grüße \"zitat\" \\ 你好 😀\n\t\x01"}},
       {{"role", "assistant"}, {"content", ""}}});
  EXPECT_EQ(ConversationRecord::encodeMessages(messages),
            "[{\"role\":\"user\",\"content\":\"Grüße \\\"zitat\\\" \\\\ 你好 😀\\n\\t\\u0001\"},"
            "{\"role\":\"assistant\",\"content\":\"\"}]");
  // A cut multi-byte sequence does not fail the save.
  nlohmann::ordered_json cut =
      nlohmann::ordered_json::array({{{"content", std::string("ab\xe4")}}});
  // The dangling lead byte after ab is replaced in the output instead of making the encode throw.
  EXPECT_EQ(ConversationRecord::encodeMessages(cut), "[{\"content\":\"ab\xef\xbf\xbd\"}]");
}

}  // namespace
}  // namespace corvelo
