/*
 * Tests waitAtMost on virtual time, for a task and for an event. The wait yields true when the
 * work ends within the limit and false otherwise, and it returns after min(work, limit) of virtual
 * time. A task that runs past its limit is not stopped, and a failure it throws is not passed to
 * the waiter. An event that is set after its wait gave up still finds that wait parked and frees
 * it.
 */
#include "lib/core/async/time_limit.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/core/async/run_until_done.h"
#include "lib/core/async/timer.h"

using namespace std::chrono_literals;

namespace corvelo {
namespace {

// done is set before the optional throw, so the test can see that the task ran to its end even
// when it fails.
Task<void> sleepThenNote(Duration d, bool& done, bool fail = false) {
  co_await sleep(d);
  done = true;
  if (fail) throw std::runtime_error("failed late");
}

TEST(TimeLimitTest, ATaskInTimeOrNotAndItsFailureDropped) {
  VirtualTime time;
  struct Case {
    Duration work, limit;
    bool fail, inTime;
  };
  const Case cases[] = {
      {100ms, 200ms, false, true},
      {100ms, 200ms, true, true},
      {300ms, 200ms, false, false},
  };
  for (const auto& c : cases) {
    bool done = false;
    const auto start = steadyNow();
    // The second case throws within its limit and still yields true: the failure is dropped.
    EXPECT_EQ(runUntilDone(waitAtMost(sleepThenNote(c.work, done, c.fail), c.limit)), c.inTime);
    // For 300ms of work against a 200ms limit, the wait returns after 200ms.
    EXPECT_EQ(steadyNow() - start, std::min(c.work, c.limit));
    runLoopUntil([&] { return done; });  // a task past its limit still runs to its end
  }
}

TEST(TimeLimitTest, AnEventSetInTimeOrNot) {
  VirtualTime time;
  AsyncEvent event;
  // The timer is returned so that the caller holds it while it is pending.
  auto setAt = [&](Duration d) { return Timer::oneShot(d, [&] { event.set(); }); };
  {
    auto timer = setAt(100ms);
    EXPECT_TRUE(runUntilDone(waitAtMost(event, 200ms)));
  }
  // Even a zero limit yields true when the event is already set.
  EXPECT_TRUE(runUntilDone(waitAtMost(event, 0ms))) << "already set";
  event.reset();
  // late is held past the wait so that it still fires at 300ms.
  auto late = setAt(300ms);
  const auto start = steadyNow();
  EXPECT_FALSE(runUntilDone(waitAtMost(event, 200ms)));
  EXPECT_EQ(steadyNow() - start, 200ms);
  time.advance(200ms);  // the late set finds the given-up wait still parked, and frees it
  EXPECT_TRUE(event.isSet());
}

}  // namespace
}  // namespace corvelo
