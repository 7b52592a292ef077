#pragma once
// The conversations whose answers are still on their way, whose saves the store has not
// answered yet, or whose last save failed, and what becomes of them when the app ends: each
// answer is cut where it is, marked as cut short, and each conversation saved (or, when the
// store does not take it, kept aside) before the close goes on.

#include <memory>
#include <vector>

#include "lib/core/async/task.h"
#include "lib/services/shell/app_lifecycle.h"

namespace corvelo {

class Conversation;

class UnsettledConversations : public AppLifecycleObserver {
 public:
  // Observes the app's lifecycle from its first use on.
  static UnsettledConversations& shared();

  // A conversation whose answer has just started, whose save is on its way, or whose save failed;
  // it is let go of when its answer has ended and its messages are saved.
  void add(const std::shared_ptr<Conversation>& conversation);
  // Conversations added that still live (their answers may have ended).
  size_t tracked();

  Task<void> didChangeAppLifecycleState(AppLifecycleState state) override;

 private:
  UnsettledConversations() = default;
  ~UnsettledConversations() override;
  void dropGone();

  std::vector<std::weak_ptr<Conversation>> conversations_;
};

}  // namespace corvelo
