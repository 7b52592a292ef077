#pragma once

#include <string>

#include "lib/models/db_row.h"

namespace corvelo {

// One row of `conversations`: the whole message list of a conversation note as JSON text.
struct ConversationRecord {
  std::string id;
  std::string titleitemId;
  // The messages container: a JSON array of message objects, oldest first.
  std::string messages;
  std::string modelId;
  std::string createdAt;
  std::string updatedAt;

  // Throws std::invalid_argument when a column is missing or not text.
  static ConversationRecord fromMap(const database::DbRow& row);
  // The row with the column names as keys.
  database::DbRow toMap() const;

  // The container's text: compact JSON, non-ASCII characters as themselves, only the quotation
  // mark, the backslash and control characters escaped.
  static std::string encodeMessages(const nlohmann::ordered_json& messages);

  bool operator==(const ConversationRecord&) const = default;
};

}  // namespace corvelo
