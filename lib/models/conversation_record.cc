#include "lib/models/conversation_record.h"

#include <stdexcept>

namespace corvelo {

namespace {

std::string column(const database::DbRow& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) {
    throw std::invalid_argument(std::string("Invalid conversation field: ") + key);
  }
  return it->get<std::string>();
}

// A file of an older version may have no model column: its conversations have no model yet.
std::string optionalColumn(const database::DbRow& row, const char* key) {
  return row.contains(key) && !row.at(key).is_null() ? column(row, key) : std::string();
}

}  // namespace

ConversationRecord ConversationRecord::fromMap(const database::DbRow& row) {
  return ConversationRecord{column(row, "id"),         column(row, "titleitem_id"),
                            column(row, "messages"),   optionalColumn(row, "model_id"),
                            column(row, "created_at"), column(row, "updated_at")};
}

database::DbRow ConversationRecord::toMap() const {
  database::DbRow map = database::DbRow::object();
  map["id"] = id;
  map["titleitem_id"] = titleitemId;
  map["messages"] = messages;
  map["model_id"] = modelId;
  map["created_at"] = createdAt;
  map["updated_at"] = updatedAt;
  return map;
}

std::string ConversationRecord::encodeMessages(const nlohmann::ordered_json& messages) {
  // A broken UTF-8 sequence (a stream cut mid-character) becomes U+FFFD instead of failing.
  return messages.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace corvelo
