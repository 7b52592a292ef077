#include "lib/screens/ai_chat/live_conversations.h"

namespace corvelo {
namespace {

std::string keyOf(const std::string& notebookId, const std::string& noteId) {
  return notebookId + '\n' + noteId;
}

}  // namespace

std::map<std::string, LiveConversations::Entry>& LiveConversations::entries() {
  static std::map<std::string, Entry> all;
  return all;
}

std::shared_ptr<Conversation> LiveConversations::open(const std::string& noteId,
                                                     const std::string& notebookId,
                                                     Conversation::UpdateCallback sink,
                                                     Conversation::Dependencies deps) {
  auto& all = entries();
  std::erase_if(all, [](const auto& item) { return item.second.process.expired(); });
  if (auto it = all.find(keyOf(notebookId, noteId)); it != all.end()) {
    auto running = it->second.process.lock();
    // A save still on its way may yet fail: a second process, reading the store before that
    // save's retry, would show the older list and the two would save over each other.
    if (running &&
        (running->isProcessing() || running->hasUnsavedChanges() || running->hasSavesInFlight())) {
      *it->second.sink = std::move(sink);
      *it->second.listeners = std::move(deps.listeners);
      return running;
    }
  }
  auto target = std::make_shared<Conversation::UpdateCallback>(std::move(sink));
  auto told = std::make_shared<Conversation::Listeners>(std::move(deps.listeners));
  deps.listeners.onSaveFailure = [told](const std::string& id, const std::string& error) {
    if (told->onSaveFailure) told->onSaveFailure(id, error);
  };
  deps.listeners.onNotebookBusy = [told](const std::string& id) {
    if (told->onNotebookBusy) told->onNotebookBusy(id);
  };
  deps.listeners.onKeptBeside = [told, notebookId](const std::string& id, const std::string& keptAs,
                                                   const std::string& title) {
    // The process goes on as the conversation it was kept as; the one it came from opens as
    // the other writer left it.
    auto& all = entries();
    if (auto it = all.find(keyOf(notebookId, id)); it != all.end()) {
      all[keyOf(notebookId, keptAs)] = it->second;
      all.erase(keyOf(notebookId, id));
    }
    if (told->onKeptBeside) told->onKeptBeside(id, keptAs, title);
  };
  auto process = Conversation::create(
      noteId, notebookId,
      [target](const std::string& id, bool finished, const std::string& modelId) {
        if (*target) (*target)(id, finished, modelId);
      },
      std::move(deps));
  all[keyOf(notebookId, noteId)] = Entry{process, target, told};
  return process;
}

void LiveConversations::discard(const std::string& noteId, const std::string& notebookId) {
  auto& all = entries();
  auto it = all.find(keyOf(notebookId, noteId));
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
