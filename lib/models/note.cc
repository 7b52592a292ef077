/*
 * Converts between notes and their rows. fromFields reads every column through a lookup that
 * answers a Field and checks each kind; fromMap supplies that lookup over a JSON row. toMap writes
 * the row back with every key present, empty optionals as null and times as toIso8601 text.
 */
#include "lib/models/note.h"

#include <stdexcept>

namespace corvelo {

namespace {

using database::Field;
using FieldSource = std::function<Field(std::string_view)>;

// A missing or null column gives nullopt; any other kind than text throws.
std::optional<std::string> optionalText(const FieldSource& field, const char* key) {
  Field value = field(key);
  if (value.kind == Field::Kind::Missing || value.kind == Field::Kind::Null) return std::nullopt;
  if (value.kind != Field::Kind::Text)
    throw std::invalid_argument(std::string("Invalid note field: ") + key);
  return std::string(value.text);
}

// Only missing or null is rejected here; callers check the kind.
Field required(const FieldSource& field, const char* key) {
  Field value = field(key);
  if (value.kind == Field::Kind::Missing || value.kind == Field::Kind::Null) {
    throw std::invalid_argument(std::string("Missing note field: ") + key);
  }
  return value;
}

std::string_view requiredText(const FieldSource& field, const char* key) {
  Field value = required(field, key);
  if (value.kind != Field::Kind::Text)
    throw std::invalid_argument(std::string("Invalid note field: ") + key);
  return value.text;
}

// An empty optional becomes JSON null rather than an absent key.
database::DbRow::value_type optionalValue(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

}  // namespace

Note Note::fromFields(const FieldSource& field) {
  Note note;
  note.id = optionalText(field, "id");
  note.title = std::string(requiredText(field, "title"));
  note.content = optionalText(field, "content");
  note.tags = optionalText(field, "tags");
  // A missing or null parent_id puts the note at the root, "0".
  note.parentId = optionalText(field, "parent_id").value_or("0");
  // is_folder must be an integer; a JSON boolean arrives as Other and is rejected.
  Field folder = required(field, "is_folder");
  if (folder.kind != Field::Kind::Integer)
    throw std::invalid_argument("Invalid note field: is_folder");
  note.isFolder = folder.integer;
  note.notebookId = optionalText(field, "notebook_id");
  // DateTime::parse throws std::invalid_argument, the same error type as the field checks.
  note.createdAt = database::DateTime::parse(requiredText(field, "created_at"));
  note.updatedAt = database::DateTime::parse(requiredText(field, "updated_at"));
  return note;
}

Note Note::fromMap(const database::DbRow& row) {
  return fromFields([&row](std::string_view key) {
    Field field;
    auto it = row.find(std::string(key));
    if (it == row.end()) return field;
    if (it->is_null()) {
      field.kind = Field::Kind::Null;
    } else if (it->is_number_integer()) {
      field.kind = Field::Kind::Integer;
      field.integer = it->get<std::int64_t>();
    } else if (it->is_number_float()) {
      field.kind = Field::Kind::Real;
    } else if (it->is_string()) {
      field.kind = Field::Kind::Text;
      // The view points into the row's string; fromFields copies or parses each value before
      // returning, while the row still lives.
      field.text = it->get_ref<const std::string&>();
    } else {
      field.kind = Field::Kind::Other;
    }
    return field;
  });
}

database::DbRow Note::toMap() const {
  database::DbRow map = database::DbRow::object();
  map["id"] = optionalValue(id);
  map["title"] = title;
  map["content"] = optionalValue(content);
  map["tags"] = optionalValue(tags);
  map["parent_id"] = parentId;
  map["is_folder"] = isFolder;
  map["notebook_id"] = optionalValue(notebookId);
  map["created_at"] = createdAt.toIso8601();
  map["updated_at"] = updatedAt.toIso8601();
  return map;
}

Note Note::copyWith(const NoteChanges& changes) const {
  Note copy = *this;
  // content and id take the optional itself, so a change can set them but never clear them.
  if (changes.content) copy.content = changes.content;
  if (changes.id) copy.id = changes.id;
  if (changes.parentId) copy.parentId = *changes.parentId;
  if (changes.title) copy.title = *changes.title;
  if (changes.updatedAt) copy.updatedAt = *changes.updatedAt;
  return copy;
}

std::string Note::toString() const {
  return "Note(id: " + id.value_or("null") + ", title: " + title +
         ", isFolder: " + std::to_string(isFolder) + ", parentId: " + parentId + ")";
}

}  // namespace corvelo
