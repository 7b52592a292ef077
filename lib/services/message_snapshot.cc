#include "lib/services/message_snapshot.h"

namespace corvelo {
namespace {

nlohmann::ordered_json whole(const MessageSnapshot::Entry& entry) {
  nlohmann::ordered_json message = *entry.message;
  if (entry.content) message["content"] = entry.content->text();
  return message;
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

}  // namespace corvelo
