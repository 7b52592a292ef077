/*
 * Checks that setting an AsyncEvent releases every waiting coroutine, but only through the loop.
 * Once set, the event lets new waits pass at once until reset().
 */
#include "lib/core/async/async_event.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib/core/async/run_until_done.h"
#include "lib/core/async/task.h"

namespace corvelo {
namespace {

// The id is pushed only after the wait ends, so the vector records the order of waking.
Task<void> waitThenNote(AsyncEvent& event, std::vector<int>& woken, int id) {
  co_await event.wait();
  woken.push_back(id);
}

TEST(AsyncEventTest, SetWakesEveryWaiterFromTheLoopAndLaterWaitsPassUntilReset) {
  VirtualTime time;
  AsyncEvent event;
  std::vector<int> woken;
  Task<void> first = waitThenNote(event, woken, 1);
  Task<void> second = waitThenNote(event, woken, 2);
  // Lets both tasks reach their wait before anything is set.
  runPending();
  EXPECT_TRUE(woken.empty());

  event.set();
  // set() only schedules the waiters; they run when the loop runs, in the order they began
  // waiting.
  EXPECT_TRUE(woken.empty()) << "not from inside set()";
  runUntilDone(std::move(first));
  runUntilDone(std::move(second));
  EXPECT_EQ(woken, (std::vector<int>{1, 2}));

  // The event is still set, so this task runs to its end while it is being created.
  Task<void> afterSet = waitThenNote(event, woken, 3);
  EXPECT_EQ(woken.back(), 3) << "a set event is passed at once";

  event.reset();
  Task<void> afterReset = waitThenNote(event, woken, 4);
  runPending();
  EXPECT_EQ(woken.size(), 3u);
  event.set();
  runUntilDone(std::move(afterReset));
  EXPECT_EQ(woken.back(), 4);
}

}  // namespace
}  // namespace corvelo
