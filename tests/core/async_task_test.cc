/*
 * Tests the coroutine Task type and Lifetime tokens. The two awaiters provide waits that a GLib
 * idle callback resumes, or that the test resumes by hand. A Task starts at once and runs to its
 * first wait, so a test can look at state before driving the loop with runPending or runUntilDone.
 * Other tests cover values and exceptions passing through co_await, errors on empty or unfinished
 * tasks, logging of failures nobody observed, the loop's timeout, and a coroutine that checks a
 * token so it stops touching its owner once that owner is destroyed.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/run_until_done.h"
#include "lib/core/async/task.h"

namespace corvelo {
namespace {

// Resumes its waiter from a GLib idle callback, as the embedding's replies arrive.
struct IdleHop {
  // Never ready, so every co_await of it suspends and the waiter resumes from the loop.
  bool await_ready() const noexcept { return false; }
  // The handle travels to the callback as its address and is rebuilt there. Returning
  // G_SOURCE_REMOVE makes the callback fire only once.
  void await_suspend(std::coroutine_handle<> waiter) {
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::coroutine_handle<>::from_address(data).resume();
          return G_SOURCE_REMOVE;
        },
        waiter.address());
  }
  void await_resume() const noexcept {}
};

// Resumes only when the test says so: stands for a wait nobody answers.
struct Parked {
  // The waiter's handle is stored here and stays unresumed until the test calls resume().
  std::coroutine_handle<>* slot;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) const noexcept { *slot = waiter; }
  void await_resume() const noexcept {}
};

Task<int> answerAfterHop(int value, int* stage) {
  *stage = 1;
  co_await IdleHop{};
  *stage = 2;
  co_return value;
}

Task<int> immediate(int value) {
  co_return value;
}

Task<void> failAfterHop(std::string message) {
  co_await IdleHop{};
  throw std::runtime_error(message);
}

// The co_return makes this a coroutine, so the throw is stored in the Task rather than escaping
// the call. The spawn case below relies on that.
Task<int> failNow() {
  throw std::logic_error("at once");
  co_return 0;
}

TEST(TaskTest, StartsAtOnceAndRunsToTheFirstWait) {
  int stage = 0;
  Task<int> task = answerAfterHop(7, &stage);
  EXPECT_EQ(stage, 1);
  EXPECT_FALSE(task.done());
  EXPECT_EQ(runUntilDone(std::move(task)), 7);
  EXPECT_EQ(stage, 2);
}

TEST(TaskTest, AwaitChainsValuesAndExceptions) {
  auto outer = []() -> Task<std::string> {
    int stage = 0;
    int a = co_await answerAfterHop(2, &stage);
    int b = co_await immediate(3);
    std::string caught;
    try {
      co_await failAfterHop("boom");
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    try {
      co_await failNow();
    } catch (const std::logic_error& e) {
      caught += std::string("+") + e.what();
    }
    co_return std::to_string(a * b) + caught;
  };
  // a=2 and b=3 give "6", then "boom" from the first failure and "+at once" from the second.
  EXPECT_EQ(runUntilDone(outer()), "6boom+at once");
}

TEST(TaskTest, RunUntilDoneRethrows) {
  EXPECT_THROW(runUntilDone(failAfterHop("x")), std::runtime_error);
}

TEST(TaskTest, AwaitingAStartedTaskLaterGetsItsResult) {
  auto outer = []() -> Task<int> {
    int stage = 0;
    Task<int> first = answerAfterHop(5, &stage);
    // Both tasks are already running when created, so awaiting the second task first still gives
    // 5*10+6 = 56.
    Task<int> second = answerAfterHop(6, &stage);  // both run side by side
    int b = co_await second;
    int a = co_await first;
    co_return a * 10 + b;
  };
  EXPECT_EQ(runUntilDone(outer()), 56);
}

// The check holds in release builds too, where an assert would be compiled out.
TEST(TaskTest, AnEmptyTaskThrowsAClearErrorWhenAwaitedOrAsked) {
  auto awaitEmpty = []() -> Task<std::string> {
    Task<int> moved = immediate(1);
    Task<int> taken = std::move(moved);
    std::string error = "no error";
    try {
      // The moved-from Task is empty, and awaiting it throws a logic_error; the moved-to Task
      // still yields 1.
      co_await moved;
    } catch (const std::logic_error& e) {
      error = e.what();
    }
    co_return error + " / " + std::to_string(co_await taken);
  };
  EXPECT_EQ(runUntilDone(awaitEmpty()),
            "awaiting an empty Task (default-constructed or moved from) / 1");
  Task<void> empty;
  EXPECT_THROW(empty.result(), std::logic_error);
  std::coroutine_handle<> parked;
  auto waits = [](std::coroutine_handle<>* slot) -> Task<void> { co_await Parked{slot}; };
  Task<void> unfinished = waits(&parked);
  // result() on a task still parked throws; after the resume at 948 the task has finished and
  // gives its result.
  EXPECT_THROW(unfinished.result(), std::logic_error);
  parked.resume();
  EXPECT_NO_THROW(unfinished.result());
}

TEST(TaskTest, ManySynchronousAwaitsDoNotGrowTheStack) {
  auto outer = []() -> Task<long> {
    long sum = 0;
    // Each immediate task has finished before it is awaited. The loop relies on such awaits not
    // stacking one frame per iteration, or 200000 of them would exhaust the stack.
    for (int i = 0; i < 200000; ++i) sum += co_await immediate(1);
    co_return sum;
  };
  EXPECT_EQ(runUntilDone(outer()), 200000);
}

TEST(TaskTest, UnobservedExceptionsAreLoggedOnceAndAwaitedOnesNot) {
  struct Case {
    const char* name;
    std::function<void()> run;
    int expectedLines;
  };
  const Case cases[] = {
      {"spawned, fails later",
       [] {
         spawn(failAfterHop("spawned failure"));
         runPending();
       },
       1},
      {"spawned, fails at once", [] { spawn(failNow()); }, 1},
      {"dropped after failing",
       [] {
         Task<void> task = failAfterHop("dropped failure");
         runPending();
         EXPECT_TRUE(task.done());
       },
       1},
      {"awaited", [] { EXPECT_THROW(runUntilDone(failAfterHop("seen")), std::runtime_error); }, 0},
      {"spawned, succeeds",
       [] {
         int stage = 0;
         spawn(answerAfterHop(1, &stage));
         runPending();
         EXPECT_EQ(stage, 2);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    c.run();
    // Drains callbacks still queued by the case before stderr is read.
    runPending();
    std::string err = ::testing::internal::GetCapturedStderr();
    int lines = 0;
    // Counts newlines, so each failure nobody observed must log exactly one line.
    for (char ch : err) lines += ch == '\n';
    EXPECT_EQ(lines, c.expectedLines) << err;
    if (c.expectedLines > 0) {
      EXPECT_NE(err.find("Unhandled exception in a background task: "), std::string::npos);
    }
  }
}

TEST(TaskTest, LoopGivesUpOnAWaitThatNeverEnds) {
  std::coroutine_handle<> parked;
  auto stuck = [](std::coroutine_handle<>* slot) -> Task<void> { co_await Parked{slot}; };
  VirtualTime time;
  Task<void> task = stuck(&parked);
  // Under VirtualTime the 60 ms limit is reached without a real wait, and LoopTimeout is thrown.
  EXPECT_THROW(runLoopUntil([&] { return task.done(); }, std::chrono::milliseconds(60)),
               LoopTimeout);
  // Resuming afterwards lets the coroutine finish, so no parked frame is left behind.
  parked.resume();
  EXPECT_TRUE(task.done());
}

TEST(LifetimeTest, TokensDieWithTheirLifetime) {
  // A default-constructed token belongs to no lifetime and is never alive.
  LifetimeToken early;
  EXPECT_FALSE(early.alive());
  auto lifetime = std::make_unique<Lifetime>();
  LifetimeToken a = lifetime->token();
  LifetimeToken b = lifetime->token();
  EXPECT_TRUE(a.alive());
  lifetime.reset();
  EXPECT_FALSE(a.alive());
  EXPECT_FALSE(b);

  Lifetime ended;
  LifetimeToken c = ended.token();
  // end() kills the tokens while the Lifetime object still exists; tokens taken after that are
  // dead too.
  ended.end();
  EXPECT_FALSE(c.alive());
  EXPECT_FALSE(ended.alive());
  EXPECT_FALSE(ended.token().alive());
}

TEST(LifetimeTest, ACoroutineStopsTouchingItsOwnerAfterItDies) {
  struct Page {
    int updates = 0;
    Lifetime lifetime;
  };
  auto refresh = [](Page* page) -> Task<void> {
    LifetimeToken alive = page->lifetime.token();
    co_await IdleHop{};
    // Checked after the hop, because the page may have been destroyed while the coroutine was
    // suspended.
    if (!alive) co_return;
    ++page->updates;
  };
  auto page = std::make_unique<Page>();
  Task<void> kept = refresh(page.get());
  runUntilDone(std::move(kept));
  EXPECT_EQ(page->updates, 1);
  Task<void> late = refresh(page.get());
  // The page is destroyed while refresh waits at its hop.
  page.reset();
  runUntilDone(std::move(late));  // would touch freed memory without the token check
}

}  // namespace
}  // namespace corvelo
