/*
 * Exercises coroutine sleep and Timer under a VirtualTime, which lets hours of steadyNow and
 * wallNow pass at once as runUntilDone or advance reaches each due timer. The tests check wake
 * order for overlapping sleeps, one-shot and periodic firing times, and that cancelling,
 * destroying or replacing a timer, even from its own callback, leaves the scheduler with no
 * timers. They also check that a timer may outlive its VirtualTime. Without a VirtualTime, they
 * check that real timeouts run on the GLib default context through runLoopUntil.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "lib/core/async/run_until_done.h"
#include "lib/core/async/task.h"
#include "lib/core/async/timer.h"

using namespace std::chrono_literals;

namespace corvelo {
namespace {

// Steady time since start, cast to Duration; the periodic test divides count() by 1000 to get
// seconds, so a tick at 1800s reads 1800.
Duration since(SteadyTime start) {
  return std::chrono::duration_cast<Duration>(steadyNow() - start);
}

TEST(VirtualTimeTest, SleepJumpsToTheNextTimer) {
  VirtualTime time;
  const WallTime wallStart = wallNow();
  auto waiter = []() -> Task<Duration> {
    SteadyTime start = steadyNow();
    co_await sleep(1800s);
    co_await sleep(21600s);
    co_await sleep(0ms);
    co_return since(start);
  };
  // 1800s + 21600s + 0ms = 23400s; the zero sleep adds nothing but must still resume.
  EXPECT_EQ(runUntilDone(waiter()), Duration(23400s));
  EXPECT_EQ(time.elapsed(), Duration(23400s));
  // The wall clock moves with the virtual steady clock, by the same 23400s.
  EXPECT_EQ(std::chrono::duration_cast<Duration>(wallNow() - wallStart), Duration(23400s));
}

TEST(VirtualTimeTest, ConcurrentSleepsWakeInTimeOrder) {
  VirtualTime time;
  std::vector<int> order;
  auto sleeper = [](int id, Duration d, std::vector<int>* out) -> Task<void> {
    co_await sleep(d);
    out->push_back(id);
  };
  auto all = [&]() -> Task<void> {
    Task<void> a = sleeper(1, 300ms, &order);
    Task<void> b = sleeper(2, 100ms, &order);
    Task<void> c = sleeper(3, 200ms, &order);
    Task<void> d = sleeper(4, 100ms, &order);  // same instant as 2: scheduled later, runs later
    co_await a;
    co_await b;
    co_await c;
    co_await d;
  };
  runUntilDone(all());
  // 2 and 4 both wake at 100ms in the order they were created, then 3 at 200ms and 1 at 300ms;
  // this order only holds because all four sleeps start when created, before any await.
  EXPECT_EQ(order, (std::vector<int>{2, 4, 3, 1}));
  // The sleeps overlap, so the total is the longest one, 300ms, not the 700ms sum.
  EXPECT_EQ(time.elapsed(), Duration(300ms));
}

TEST(TimerTest, OneShotAndPeriodicFireAtTheirTimes) {
  VirtualTime time;
  std::vector<long> once, every;
  const SteadyTime start = steadyNow();
  Timer single = Timer::oneShot(1500ms, [&] { once.push_back(since(start).count()); });
  Timer periodic = Timer::periodic(1800s, [&] { every.push_back(since(start).count() / 1000); });
  EXPECT_TRUE(single.active());
  // 10801s covers six 1800s periods (the last at 10800s) plus one second, so the one-shot fires
  // once at 1500ms and the periodic six times.
  time.advance(10801s);
  EXPECT_EQ(once, (std::vector<long>{1500}));
  EXPECT_FALSE(single.active());
  EXPECT_EQ(every, (std::vector<long>{1800, 3600, 5400, 7200, 9000, 10800}));
  EXPECT_TRUE(periodic.active());
}

TEST(TimerTest, DestroyingOrCancellingStopsIt) {
  VirtualTime time;
  struct Case {
    const char* name;
    std::function<void(std::optional<Timer>&)> stop;
  };
  // Resetting the optional destroys the Timer, cancel() keeps the object alive, and assigning a
  // default Timer replaces it; each must stop the firing.
  const Case cases[] = {
      {"destroyed", [](std::optional<Timer>& t) { t.reset(); }},
      {"cancelled", [](std::optional<Timer>& t) { t->cancel(); }},
      {"replaced", [](std::optional<Timer>& t) { *t = Timer(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fired = 0;
    std::optional<Timer> timer = Timer::periodic(10s, [&] { ++fired; });
    // With a 10s period, 25s fires at 10s and 20s, so fired is 2 before stopping.
    time.advance(25s);
    EXPECT_EQ(fired, 2);
    c.stop(timer);
    time.advance(100s);
    EXPECT_EQ(fired, 2);
    // Stopping must also drop the scheduler's entry, not only silence the callback.
    EXPECT_EQ(time.scheduler().timerCount(), 0u);
  }
}

TEST(TimerTest, ACallbackMayStopOrDestroyItsOwnTimer) {
  VirtualTime time;
  int cancelledRuns = 0;
  Timer selfCancelling;
  // The callback reaches its own Timer by reference and cancels it during its third run.
  selfCancelling = Timer::periodic(1s, [&] {
    if (++cancelledRuns == 3) selfCancelling.cancel();
  });
  int destroyedRuns = 0;
  // The callback destroys the Timer that owns it on its first run; the 5 read through the captured
  // shared_ptr must be added exactly once.
  auto selfDestroying = std::make_unique<Timer>();
  *selfDestroying = Timer::periodic(1s, [&, captured = std::make_shared<int>(5)] {
    destroyedRuns += *captured;
    selfDestroying.reset();
  });
  // Ten ticks would be due in 10s; the counts show one timer stopped after 3 runs and the other
  // after 1.
  time.advance(10s);
  EXPECT_EQ(cancelledRuns, 3);
  EXPECT_EQ(destroyedRuns, 5);
  EXPECT_EQ(time.scheduler().timerCount(), 0u);
}

TEST(TimerTest, ATimerOutlivingItsSchedulerIsHarmless) {
  std::optional<Timer> timer;
  {
    VirtualTime time;
    // The VirtualTime ends before this timer does; the callback fails the test if it ever runs.
    timer = Timer::oneShot(5s, [] { FAIL() << "never due"; });
  }
  // Destroying the timer after its scheduler is gone must not crash.
  timer.reset();
}

TEST(TimerTest, GlibSchedulerRunsRealTimeouts) {
  // No virtual time here: the production scheduler on the GLib default context.
  std::vector<int> order;
  bool done = false;
  Timer later = Timer::oneShot(20ms, [&] {
    order.push_back(2);
    done = true;
  });
  Timer sooner = Timer::oneShot(1ms, [&] { order.push_back(1); });
  Timer cancelled = Timer::oneShot(5ms, [&] { order.push_back(99); });
  // If cancel left it scheduled, its 99 would land between 1 and 2.
  cancelled.cancel();
  // Spins the real loop until the 20ms timer sets done; the 1ms timer, though created later, fires
  // first.
  runLoopUntil([&] { return done; });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace corvelo
