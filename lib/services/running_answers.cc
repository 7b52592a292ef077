/*
 * Keeps weak references to chat processes that still have work: an answer running, unsaved changes
 * or saves in flight. When the app is reported detached, it asks each process still alive to end
 * for close and waits for all of them. The single instance registers itself as a lifecycle
 * observer once, at the first call to shared().
 */
#include "lib/services/running_answers.h"

#include <algorithm>

#include "lib/services/chat_process.h"

namespace corvelo {

RunningAnswers& RunningAnswers::shared() {
  // The observer list is made first, so that it outlives this at exit.
  static const bool listMade = AppLifecycle::observes(nullptr);
  (void)listMade;
  static RunningAnswers answers;
  // The comma expression runs addObserver once, during the static's one-time initialisation.
  static const bool observing = (AppLifecycle::addObserver(&answers), true);
  (void)observing;
  return answers;
}

RunningAnswers::~RunningAnswers() {
  AppLifecycle::removeObserver(this);
}

void RunningAnswers::dropGone() {
  // Drops a process that is gone, or one that is idle with nothing unsaved and no save pending.
  std::erase_if(processes_, [](const auto& process) {
    auto alive = process.lock();
    return !alive ||
           (!alive->isProcessing() && !alive->hasUnsavedChanges() && !alive->hasSavesInFlight());
  });
}

void RunningAnswers::add(const std::shared_ptr<ChatProcess>& process) {
  dropGone();
  // Compares the locked pointers, so adding a process already tracked does nothing.
  const bool known = std::any_of(processes_.begin(), processes_.end(),
                                 [&](const auto& p) { return p.lock() == process; });
  if (!known) processes_.push_back(process);
}

size_t RunningAnswers::tracked() {
  dropGone();
  return processes_.size();
}

Task<void> RunningAnswers::didChangeAppLifecycleState(AppLifecycleState state) {
  if (state != AppLifecycleState::detached) co_return;
  // Every endForClose task is collected before any is awaited. The list is cleared first, so
  // nothing stays tracked while the waits run.
  std::vector<Task<void>> ends;
  for (const auto& weak : processes_)
    if (auto process = weak.lock()) ends.push_back(process->endForClose());
  processes_.clear();
  for (auto& end : ends) co_await end;
}

}  // namespace corvelo
