#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "lib/core/async/offload.h"
#include "lib/core/async/pending_work.h"
#include "lib/core/async/run_until_done.h"
#include "lib/core/async/timer.h"

using namespace std::chrono_literals;

namespace corvelo {
namespace {

TEST(OffloadTest, RunsOnAWorkerAndResumesOnTheMainThread) {
  const auto mainThread = std::this_thread::get_id();
  auto job = [mainThread]() -> Task<bool> {
    std::thread::id worker = co_await offload([] { return std::this_thread::get_id(); });
    co_return worker != mainThread&& std::this_thread::get_id() == mainThread;
  };
  EXPECT_TRUE(runUntilDone(job()));
}

TEST(OffloadTest, CarriesResultsAndExceptions) {
  EXPECT_EQ(runUntilDone(offload([] { return std::string("read"); })), "read");
  int sideEffect = 0;
  runUntilDone(offload([&sideEffect] { sideEffect = 4; }));
  EXPECT_EQ(sideEffect, 4);
  EXPECT_THROW(runUntilDone(offload([]() -> int { throw std::out_of_range("disk"); })),
               std::out_of_range);
  auto caught = []() -> Task<std::string> {
    try {
      co_await offload([] { throw std::runtime_error("worker failed"); });
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "";
  };
  EXPECT_EQ(runUntilDone(caught()), "worker failed");
  EXPECT_EQ(PendingWork::count(), 0);
}

TEST(OffloadTest, ManyJobsRunSideBySide) {
  auto many = []() -> Task<int> {
    std::vector<Task<int>> jobs;
    for (int i = 0; i < 64; ++i) jobs.push_back(offload([i] { return i; }));
    int sum = 0;
    for (auto& job : jobs) sum += co_await job;
    co_return sum;
  };
  EXPECT_EQ(runUntilDone(many()), 64 * 63 / 2);
}

TEST(OffloadTest, VirtualTimeWaitsForOutstandingWork) {
  // A virtual time limit must not expire while real work is still running.
  VirtualTime time;
  bool expired = false;
  Timer limit = Timer::oneShot(10s, [&] { expired = true; });
  auto work = []() -> Task<int> {
    co_return co_await offload([] {
      std::this_thread::sleep_for(30ms);  // blocking work on the worker
      return 1;
    });
  };
  EXPECT_EQ(runUntilDone(work()), 1);
  EXPECT_FALSE(expired);
  EXPECT_EQ(time.elapsed(), Duration(0));
}

// The process's end waits for the pool only a short while. A job stuck for ever (a file system
// that stopped answering) does not hold it, the status it was ending with stays, and a job
// that finishes meanwhile, writing a file by renaming a whole temporary one over it, leaves
// that file whole.
TEST(OffloadExitTest, AJobStuckAtExitDoesNotHoldTheEndAndAJobThatFinishesStillWrites) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test afresh: it finds the file by its parent's id.
  auto fileOf = [](pid_t testProcess) {
    return std::filesystem::temp_directory_path() /
           ("corvelo-offload-exit-" + std::to_string(testProcess) + ".txt");
  };
  const auto file = fileOf(getpid());
  std::ofstream(file) << "the old notes";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        alarm(10);  // a hang ends the child by SIGALRM, which fails the test
        spawn(offload([] {
          std::promise<void> never;
          never.get_future().wait();
        }));
        spawn(offload([file = fileOf(getppid())] {
          std::this_thread::sleep_for(100ms);
          auto temporary = file;
          temporary += ".tmp";
          if (FILE* out = std::fopen(temporary.c_str(), "w")) {
            std::fputs("the new notes, whole", out);
            std::fclose(out);
            std::rename(temporary.c_str(), file.c_str());
          }
        }));
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "An offload job still runs at exit");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  std::ifstream in(file);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(text, "the new notes, whole");
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace corvelo
