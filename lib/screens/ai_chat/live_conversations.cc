#include "lib/screens/ai_chat/live_conversations.h"

namespace corvelo {

std::map<std::string, LiveConversations::Entry>& LiveConversations::entries() {
  static std::map<std::string, Entry> all;
  return all;
}

std::shared_ptr<ChatProcess> LiveConversations::open(const std::string& noteId,
                                                     const std::string& notebookId,
                                                     ChatProcess::UpdateCallback sink,
                                                     ChatProcess::Dependencies deps) {
  auto& all = entries();
  std::erase_if(all, [](const auto& item) { return item.second.process.expired(); });
  const std::string key = notebookId + '\n' + noteId;
  if (auto it = all.find(key); it != all.end()) {
    auto running = it->second.process.lock();
    // A save still on its way may yet fail: a second process, reading the store before that
    // save's retry, would show the older list and the two would save over each other.
    if (running &&
        (running->isProcessing() || running->hasUnsavedChanges() || running->hasSavesInFlight())) {
      *it->second.sink = std::move(sink);
      *it->second.saveFailureSink = std::move(deps.onSaveFailure);
      return running;
    }
  }
  auto target = std::make_shared<ChatProcess::UpdateCallback>(std::move(sink));
  auto failureTarget = std::make_shared<ChatProcess::SaveFailureCallback>(deps.onSaveFailure);
  deps.onSaveFailure = [failureTarget](const std::string& id, const std::string& error) {
    if (*failureTarget) (*failureTarget)(id, error);
  };
  auto process = ChatProcess::create(
      noteId, notebookId,
      [target](const std::string& id, bool finished, const std::string& modelId) {
        if (*target) (*target)(id, finished, modelId);
      },
      std::move(deps));
  all[key] = Entry{process, target, failureTarget};
  return process;
}

void LiveConversations::discard(const std::string& noteId, const std::string& notebookId) {
  auto& all = entries();
  auto it = all.find(notebookId + '\n' + noteId);
  if (it == all.end()) return;
  if (auto process = it->second.process.lock()) process->discard();
  all.erase(it);
}

size_t LiveConversations::liveCount() {
  size_t count = 0;
  for (const auto& [key, entry] : entries()) count += entry.process.expired() ? 0 : 1;
  return count;
}

}  // namespace corvelo
