/*
 * Turns shared, immutable message values into JSON lists and a chat history, and copies texts only
 * here, on whatever thread calls these methods. For an entry with streamed content, its snapshot's
 * text takes the place of the message's "content".
 */
#include "lib/services/message_snapshot.h"

namespace corvelo {
namespace {

nlohmann::ordered_json whole(const MessageSnapshot::Entry& entry) {
  nlohmann::ordered_json message = *entry.message;
  if (entry.content) message["content"] = entry.content->text();
  return message;
}

std::string textOfValue(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Anything that is not a string is sent as its JSON text, with bytes that are not UTF-8 replaced
  // rather than thrown on.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

MessageSnapshot MessageSnapshot::of(nlohmann::ordered_json list) {
  MessageSnapshot snapshot;
  for (auto& message : list)
    snapshot.add({std::make_shared<const nlohmann::ordered_json>(std::move(message)), {}});
  return snapshot;
}

nlohmann::ordered_json MessageSnapshot::list() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  list.get_ref<nlohmann::ordered_json::array_t&>().reserve(entries_.size());
  for (const auto& entry : entries_) list.push_back(whole(entry));
  return list;
}

nlohmann::ordered_json MessageSnapshot::questions() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& entry : entries_)
    if (auto role = entry.message->find("role");
        role != entry.message->end() && *role == "user")
      list.push_back(whole(entry));
  return list;
}

ChatHistory MessageSnapshot::chatHistory(size_t keep) const {
  std::vector<const Entry*> sent;
  for (const auto& entry : entries_) {
    auto role = entry.message->find("role");
    auto content = entry.message->find("content");
    if (role == entry.message->end() || role->is_null()) continue;
    // Streamed content counts even when the message's own "content" is missing or null.
    if (!entry.content && (content == entry.message->end() || content->is_null())) continue;
    sent.push_back(&entry);
  }
  // Keeps the newest keep entries: with 7 that qualify and keep 5, the first 2 are dropped; keep 0
  // drops them all.
  if (sent.size() > keep) sent.erase(sent.begin(), sent.end() - static_cast<std::ptrdiff_t>(keep));
  ChatHistory history;
  history.reserve(sent.size());
  for (const Entry* entry : sent) {
    std::string content =
        entry->content ? entry->content->text() : textOfValue(entry->message->at("content"));
    history.push_back(
        {{"role", textOfValue(entry->message->at("role"))}, {"content", std::move(content)}});
  }
  return history;
}

}  // namespace corvelo
