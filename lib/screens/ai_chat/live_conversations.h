#pragma once
// The conversations whose answers are still running, or whose changes the store has not
// taken (or not yet answered). An answer goes on after the page that asked for it was dropped; a
// page that opens the conversation again takes its working copy over, so the answer keeps streaming on
// screen and the conversation is neither read before its answer is saved nor saved twice over (nor
// read as stored, without the changes a failed save keeps, and then saved over them).

#include <map>
#include <memory>
#include <string>

#include "lib/services/conversation.h"

namespace corvelo {

class LiveConversations {
 public:
  // The running (or unsaved, or still saving) working copy of that conversation, now reporting
  // to `sink` and to deps.listeners; else a new one. A copy kept beside its conversation (another
  // writer changed the stored one) is found under the conversation it was kept as.
  static std::shared_ptr<Conversation> open(const std::string& noteId, const std::string& notebookId,
                                           Conversation::UpdateCallback sink,
                                           Conversation::Dependencies deps);
  // The conversation was deleted: its working copy, if one lives, stops and saves nothing more.
  static void discard(const std::string& noteId, const std::string& notebookId);
  // How many conversations have a working copy that is still alive.
  static size_t liveCount();

 private:
  struct Entry {
    std::weak_ptr<Conversation> process;
    std::shared_ptr<Conversation::UpdateCallback> sink;
    std::shared_ptr<Conversation::Listeners> listeners;
  };
  static std::map<std::string, Entry>& entries();
};

}  // namespace corvelo
