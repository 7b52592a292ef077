#include "lib/models/note.h"

#include <stdexcept>

namespace corvelo {

namespace {

std::optional<std::string> optionalText(const database::DbRow& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(std::string("Invalid note field: ") + key);
  return it->get<std::string>();
}

const database::DbRow& required(const database::DbRow& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) {
    throw std::invalid_argument(std::string("Missing note field: ") + key);
  }
  return *it;
}

std::string requiredText(const database::DbRow& row, const char* key) {
  const auto& value = required(row, key);
  if (!value.is_string()) throw std::invalid_argument(std::string("Invalid note field: ") + key);
  return value.get<std::string>();
}

database::DbRow::value_type optionalValue(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

}  // namespace

Note Note::fromMap(const database::DbRow& row) {
  Note note;
  note.id = optionalText(row, "id");
  note.title = requiredText(row, "title");
  note.content = optionalText(row, "content");
  note.tags = optionalText(row, "tags");
  note.parentId = optionalText(row, "parent_id").value_or("0");
  const auto& folder = required(row, "is_folder");
  if (!folder.is_number_integer()) throw std::invalid_argument("Invalid note field: is_folder");
  note.isFolder = folder.get<std::int64_t>();
  note.notebookId = optionalText(row, "notebook_id");
  note.createdAt = DateTime::parse(requiredText(row, "created_at"));
  note.updatedAt = DateTime::parse(requiredText(row, "updated_at"));
  return note;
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
