/*
 * Keeps weak references to conversations with unsettled work, and when the app detaches it ends
 * each live one before the close goes on. add() and tracked() prune first: an entry goes once its
 * conversation is destroyed, or is neither processing, nor holding unsaved changes, nor waiting on
 * saves. The single instance from shared() registers itself as a lifecycle observer on the first
 * call and unregisters in its destructor.
 */
#include "lib/services/unsettled_conversations.h"

#include <algorithm>

#include "lib/services/conversation.h"

namespace corvelo {

UnsettledConversations& UnsettledConversations::shared() {
  // The observer list is made first, so that it outlives this at exit.
  static const bool listMade = AppLifecycle::observes(nullptr);
  (void)listMade;
  static UnsettledConversations unsettled;
  // The comma expression turns addObserver into a static's initializer, so the instance is
  // registered on the first call only.
  static const bool observing = (AppLifecycle::addObserver(&unsettled), true);
  (void)observing;
  return unsettled;
}

UnsettledConversations::~UnsettledConversations() {
  AppLifecycle::removeObserver(this);
}

void UnsettledConversations::dropGone() {
  std::erase_if(conversations_, [](const auto& conversation) {
    auto alive = conversation.lock();
    return !alive ||
           (!alive->isProcessing() && !alive->hasUnsavedChanges() && !alive->hasSavesInFlight());
  });
}

void UnsettledConversations::add(const std::shared_ptr<Conversation>& conversation) {
  dropGone();
  // Adding a conversation already tracked leaves one entry.
  const bool known = std::any_of(conversations_.begin(), conversations_.end(),
                                 [&](const auto& p) { return p.lock() == conversation; });
  if (!known) conversations_.push_back(conversation);
}

size_t UnsettledConversations::tracked() {
  dropGone();
  return conversations_.size();
}

Task<void> UnsettledConversations::didChangeAppLifecycleState(AppLifecycleState state) {
  if (state != AppLifecycleState::detached) co_return;
  std::vector<Task<void>> ends;
  // All ends are gathered and the list cleared before the first co_await, so the vector is never
  // walked while this coroutine is suspended.
  for (const auto& weak : conversations_)
    if (auto conversation = weak.lock()) ends.push_back(conversation->endForClose());
  conversations_.clear();
  for (auto& end : ends) co_await end;
}

}  // namespace corvelo
