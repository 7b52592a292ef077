/*
 * Runs the store's operations one at a time, in the order they were asked for, through a shared
 * Queue. Each operation awaits a Turn, which counts it in outstanding and either takes the free
 * queue or waits at the back, and a Release at the end of its frame hands busy on to the next
 * waiter. writeOnDetach relies on that order, since drained queues behind everything asked for
 * before it.
 */
#include "lib/screens/markdown_editor/document_store.h"

#include "lib/core/async/main_loop_post.h"
#include "lib/services/readable_error.h"
#include "lib/core/async/time_limit.h"

namespace corvelo {

DocumentStore::DocumentStore(DatabaseService& service) : service_(service) {}

DocumentStore::~DocumentStore() {
  if (observing_) AppLifecycle::removeObserver(this);
}

DocumentStore& DocumentStore::shared() {
  // The observer list is made first, so that it outlives the shared store at exit.
  static const bool listMade = AppLifecycle::observes(nullptr);
  (void)listMade;
  static DocumentStore store(DatabaseService::instance());
  // Registered on the first call only; observing_ lets the destructor remove it.
  if (!store.observing_) {
    AppLifecycle::addObserver(&store);
    store.observing_ = true;
  }
  return store;
}

std::string DocumentStore::textOf(const database::DbRow& row, const char* column) {
  auto it = row.find(column);
  if (it == row.end() || it->is_null()) return "";
  // Values that are not strings come back in their dump() form.
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string DocumentStore::errorText(const std::exception& error) {
  std::string readable = readableError(error);
  // An unchanged message means readableError had no sentence of its own for it.
  if (readable != error.what()) return readable;
  return std::string("Exception: ") + error.what();
}

Task<std::string> DocumentStore::skippedNotebooksNotice() {
  // The frame holds its own reference, so the Queue lives for the whole operation, even if the
  // store goes first.
  auto queue = queue_;
  Turn turn{queue};
  co_await turn;
  Release release{queue};
  Task<std::vector<database::DamagedNotebook>> read = service_.getDamagedNotebooks();
  co_return damagedNotebooksText(co_await read);
}

Task<std::string> DocumentStore::keepTextAside(std::string id, std::string text) {
  auto queue = queue_;
  Turn turn{queue};
  co_await turn;
  Release release{queue};
  Task<std::string> kept = service_.keepDocumentTextAside(std::move(id), std::move(text));
  co_return co_await kept;
}

// Counted before the check, so outstanding includes operations still waiting.
bool DocumentStore::Turn::await_ready() noexcept {
  ++queue->outstanding;
  if (queue->busy) return false;
  queue->busy = true;
  return true;
}

void DocumentStore::Turn::await_suspend(std::coroutine_handle<> waiter) {
  queue->waiting.push_back(waiter);
}

DocumentStore::Release::~Release() {
  --queue->outstanding;
  if (queue->waiting.empty()) {
    queue->busy = false;
    return;
  }
  // The next one resumes from the main loop, not inside this one's frame; busy stays set.
  std::coroutine_handle<> next = queue->waiting.front();
  // busy is not cleared, so no new Turn can start before next.
  queue->waiting.pop_front();
  postToMainLoop([next] { next.resume(); });
}

Task<void> DocumentStore::drained() {
  auto queue = queue_;
  Turn turn{queue};
  co_await turn;
  Release release{queue};
}

Task<void> DocumentStore::writeOnDetach(AppLifecycleState state, std::function<void()> flush) {
  if (state != AppLifecycleState::detached) co_return;
  if (flush) flush();
  // Whether the queue drained in time or not, the unconfirmed texts then go to keepAside.
  Task<bool> inTime = waitAtMost(drained(), kExitWriteLimit);
  co_await inTime;
  co_await unconfirmed_.keepAside();
}

// No flush: the store has no typing of its own to hand over.
Task<void> DocumentStore::didChangeAppLifecycleState(AppLifecycleState state) {
  return writeOnDetach(state, {});
}

}  // namespace corvelo
