#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/models/date_time.h"
#include "lib/models/db_row.h"

namespace corvelo {

// The fields `Note::copyWith` replaces; a field left empty keeps the note's value.
struct NoteChanges {
  std::optional<std::string> content;
  std::optional<std::string> id;
  std::optional<std::string> parentId;
  std::optional<std::string> title;
  std::optional<database::DateTime> updatedAt;
};

// One node of a notebook's tree (a row of `titleitems`): a conversation note or a folder.
class Note {
 public:
  std::optional<std::string> id;
  std::string title;
  std::optional<std::string> content;
  std::optional<std::string> tags;
  std::string parentId = "0";
  std::int64_t isFolder = 0;
  // Not a column; rows read from the table leave it empty.
  std::optional<std::string> notebookId;
  database::DateTime createdAt;
  database::DateTime updatedAt;

  // Throws std::invalid_argument when a required value is missing, of the wrong kind, or a
  // time does not parse.
  static Note fromMap(const database::DbRow& row);
  // The same conversion from any source of named fields, such as a statement's current row.
  static Note fromFields(const std::function<database::Field(std::string_view)>& field);
  database::DbRow toMap() const;
  Note copyWith(const NoteChanges& changes) const;
  std::string toString() const;

  bool isFolderNote() const { return isFolder != 0; }
  // Notes are the same note when their ids are equal.
  bool operator==(const Note& other) const { return id == other.id; }
};

}  // namespace corvelo
