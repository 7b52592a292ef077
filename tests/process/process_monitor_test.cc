#include "runner/process_monitor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "fixtures/temp_dir.h"
#include "process_test_support.h"
#include "runner/corvel_log_folder.h"

using process_test::placeChild;
using process_test::readFile;
using process_test::records;
using process_test::waitUntil;

// Reads and writes ProcessMonitor fields directly, so tests can shorten the restart pause, control
// the time the monitor sees, and inspect its count, pid and loop flag without going through its
// public methods.
class ProcessMonitorTestPeer {
 public:
  static void setRestartDelay(ProcessMonitor& m, std::chrono::milliseconds delay) {
    // Tests call this before startMonitoring. Zero removes the pause between a child's end and the
    // next start, so budget tests finish in milliseconds and the log reads "restarting in 0
    // seconds".
    m.restartDelay = delay;
  }
  // A wall clock that moves by step at every reading, starting at base.
  static void useSteppingClock(ProcessMonitor& m, std::chrono::milliseconds step) {
    auto base = std::chrono::system_clock::now();
    // The counter sits behind a shared_ptr so that copies of the lambda held by std::function
    // share one count. It is atomic because the monitor's loop reads the clock while the test
    // thread may also hold the monitor. For example, a step of 30500 ms gives base, base+30.5 s,
    // base+61 s and so on.
    auto readings = std::make_shared<std::atomic<int>>(0);
    m.now = [base, step, readings] { return base + step * (*readings)++; };
    // This reading uses up the base value, so the monitor's first clock call inside the loop
    // already sees base+step.
    m.lastStartTime = m.now();
  }
  static int restartCount(const ProcessMonitor& m) { return m.restartCount; }
  static int pid(const ProcessMonitor& m) { return m.pid; }
  // The loop flag can stay true during the pause while no child is alive, as the test of stopping
  // during the pause shows.
  static bool loopRuns(const ProcessMonitor& m) { return m.running; }
};

using Peer = ProcessMonitorTestPeer;

namespace {

class ProcessMonitorTest : public ::testing::Test {
 protected:
  // Exports the repository's deployment file path through CORVELO_DEPLOYMENT, the variable
  // readStartTokenKey reads, so any start token is made with that file's key.
  void SetUp() override {
    process_test::useRepositoryDeployment();
    // Child output goes to logs/<program name>.log in this folder, so the folder must exist before
    // any start.
    setCorvelLogFolder((dir / "logs").string());
    std::filesystem::create_directories(dir / "logs");
  }
  // Clearing the folder keeps later tests from writing into a temporary directory that has already
  // been deleted.
  void TearDown() override { setCorvelLogFolder(""); }

  std::unique_ptr<ProcessMonitor> monitor(const std::string& childName,
                                          std::vector<std::string> args = {},
                                          std::string encodeId = "") {
    auto program = placeChild(dir / "bin", childName);
    auto m = std::make_unique<ProcessMonitor>(program.string(), std::move(args), "",
                                              std::move(encodeId), logPath());
    Peer::setRestartDelay(*m, std::chrono::milliseconds(0));
    return m;
  }
  std::string logPath() const { return (dir / "logs" / "monitor.log").string(); }
  std::string monitorLog() const { return readFile(logPath()); }
  // One record line per child start. The count holds only for monitors whose working folder is
  // dir/bin.
  size_t starts() const { return records(dir / "bin").size(); }
  bool ended(const ProcessMonitor& m) const {
    // Polls for up to the default ten seconds until the monitor's loop flag drops.
    return waitUntil([&] { return !Peer::loopRuns(m); });
  }
  // True when pid is no child of ours any more (reaped, so no zombie is left).
  static bool reaped(int pid) {
    int status = 0;
    // waitpid returns 0 for a child that is still running and returns the pid for an unreaped
    // zombie. Only a pid that is no longer our child gives -1 with ECHILD.
    return waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
  }

  corvelo::testing::TempDir dir;
};

}  // namespace

TEST_F(ProcessMonitorTest, CleanExitIsNotRestarted) {
  auto m = monitor("exit0");
  m->startMonitoring();
  ASSERT_TRUE(ended(*m));
  EXPECT_FALSE(m->isRunning());
  EXPECT_EQ(starts(), 1u);
  EXPECT_NE(monitorLog().find("Process exited with status: 0 (ran for "), std::string::npos);
  EXPECT_NE(monitorLog().find("Process exited normally, not restarting."), std::string::npos);
  // Checked after the loop ended on its own, so the pid still names the last child and the monitor
  // must already have waited for it.
  EXPECT_TRUE(reaped(Peer::pid(*m)));
}

TEST_F(ProcessMonitorTest, FailingChildIsGivenUpAfterTheBudget) {
  auto m = monitor("exit1");
  m->startMonitoring();
  ASSERT_TRUE(ended(*m));
  EXPECT_FALSE(m->isRunning());
  // With the default budget an always-failing child is started exactly five times. The log then
  // shows counts 1 to 5 and never 6.
  EXPECT_EQ(starts(), 5u);
  const std::string log = monitorLog();
  EXPECT_NE(log.find("(restart count: 5)"), std::string::npos);
  EXPECT_EQ(log.find("(restart count: 6)"), std::string::npos);
  EXPECT_NE(log.find("Process exited with status: 1 (ran for "), std::string::npos);
  EXPECT_NE(log.find("Process terminated unexpectedly, restarting in 0 seconds..."),
            std::string::npos);
  EXPECT_NE(log.find("Too many restarts in short period, giving up."), std::string::npos);
}

TEST_F(ProcessMonitorTest, StartsMoreThanTheIntervalApartBeginNewBursts) {
  struct Case {
    std::chrono::milliseconds step;  // two clock readings per start
    bool givesUp;
  };
  // Each start takes two readings, so starts are 2×step apart by this clock: 61 s with 30500 ms,
  // which starts a new burst each time, and 60.9 s with 30450 ms, which keeps all starts in one
  // burst until the budget of five runs out.
  for (const Case& c : {Case{std::chrono::milliseconds(30500), false},
                        Case{std::chrono::milliseconds(30450), true}}) {
    // create_symlink throws if the link already exists, and record.txt would keep the previous
    // case's lines, so each case starts from an empty folder.
    std::filesystem::remove_all(dir / "bin");
    auto m = monitor("exit1");
    Peer::useSteppingClock(*m, c.step);
    m->startMonitoring();
    if (c.givesUp) {
      ASSERT_TRUE(ended(*m));
      EXPECT_EQ(starts(), 5u);
    } else {
      // Eight starts is more than the five-start budget, which proves the monitor never gave up
      // under the 61 s spacing.
      ASSERT_TRUE(waitUntil([&] { return starts() >= 8; }));
      EXPECT_TRUE(Peer::loopRuns(*m));
      m->stop();
      // Every start began a new burst, so the count was reset to 1 each time rather than climbing.
      EXPECT_EQ(Peer::restartCount(*m), 1);
    }
  }
}

TEST_F(ProcessMonitorTest, ChildGetsItsArgumentsFolderAndOnlyStandardDescriptors) {
  std::filesystem::create_directories(dir / "work");
  auto program = placeChild(dir / "bin", "waiter");
  // The identity "ab" is shorter than three characters, so no "--encode" token is added and the
  // record holds exactly the given arguments.
  ProcessMonitor m(program.string(), {"--a", "two words", "", "z"}, (dir / "work").string(), "ab",
                   logPath());
  m.startMonitoring();
  ASSERT_TRUE(waitUntil([&] { return records(dir / "work").size() == 1; }));
  EXPECT_TRUE(m.isRunning());
  const auto record = records(dir / "work").front();
  // The record reads: working folder, "fds=0" (no descriptor above 2 reached the child), then
  // argv. argv[0] is the bare file name, and the empty argument and the one with a space arrive
  // unchanged.
  EXPECT_EQ(record, (std::vector<std::string>{(dir / "work").string(), "fds=0", "waiter", "--a",
                                              "two words", "", "z"}));
  m.stop();
}

TEST_F(ProcessMonitorTest, EmptyWorkingFolderMeansTheProgramsFolder) {
  auto m = monitor("exit0");
  m->startMonitoring();
  ASSERT_TRUE(ended(*m));
  ASSERT_EQ(starts(), 1u);
  EXPECT_EQ(records(dir / "bin")[0][0], (dir / "bin").string());
}

TEST_F(ProcessMonitorTest, StartTokenOnlyForIdentitiesOfThreeCharactersOrMore) {
  struct Case {
    std::string id;
    bool token;
  };
  // "0000" shows that an identity made only of digits still gets a token, because the length alone
  // decides.
  for (const Case& c :
       {Case{"", false}, Case{"ab", false}, Case{"abc", true}, Case{"0000", true}}) {
    std::filesystem::remove_all(dir / "bin");
    auto m = monitor("exit1", {"--userid", c.id}, c.id);
    // Two starts, so two records to check per case.
    m->setMaxRestarts(2);
    m->startMonitoring();
    ASSERT_TRUE(ended(*m));
    const auto all = records(dir / "bin");
    ASSERT_EQ(all.size(), 2u);
    for (const auto& record : all) {
      if (c.token) {
        ASSERT_GE(record.size(), 6u);
        EXPECT_EQ(record[record.size() - 2], "--encode") << c.id;
        // Plaintext is the identity, a dash and 14 digits, so id+15 bytes, plus 32 more bytes.
        // Each byte is two hex digits with commas between them, giving 3×bytes−1 characters. For
        // "abc": 3×(3+15+32)−1 = 149.
        EXPECT_EQ(record.back().size(), 3 * (c.id.size() + 15 + 32) - 1) << c.id;
      } else {
        EXPECT_EQ(std::find(record.begin(), record.end(), "--encode"), record.end()) << c.id;
      }
    }
  }
}

// The hook gets true when the budget is spent and false on a clean exit. It must not be called
// when stop() ends the loop.
TEST_F(ProcessMonitorTest, TheEndHookTellsAnEndByItselfOnceAndNeverAStop) {
  struct Case {
    const char* child;
    bool stopped;  // stop() ends it
    std::vector<bool> told;
  } cases[] = {
      {"exit1", false, {true}},   // the budget spent
      {"exit0", false, {false}},  // a clean exit
      {"waiter", true, {}},
  };
  for (const auto& c : cases) {
    auto m = monitor(c.child);
    std::mutex mutex;
    std::vector<bool> told;
    // The hook runs on the monitor's own thread while this thread reads the vector, hence the
    // mutex.
    m->setEndHook([&](bool gaveUp) {
      std::lock_guard lock(mutex);
      told.push_back(gaveUp);
    });
    m->startMonitoring();
    if (c.stopped) {
      // Waiting for a live child makes stop() end a real running child, not a monitor still
      // starting up.
      ASSERT_TRUE(waitUntil([&] { return m->isChildAlive(); }));
      m->stop();
    }
    ASSERT_TRUE(ended(*m)) << c.child;
    // A second stop after the loop has ended must do nothing. The hook list is checked after it,
    // so any call made from stop would show up.
    m->stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, c.told) << c.child;
  }
}

TEST_F(ProcessMonitorTest, StopEndsARunningChildAndReapsIt) {
  auto m = monitor("waiter");
  m->startMonitoring();
  ASSERT_TRUE(waitUntil([&] { return starts() == 1; }));
  const int pid = Peer::pid(*m);
  EXPECT_TRUE(m->isRunning());
  EXPECT_TRUE(m->isChildAlive());
  m->stop();
  EXPECT_FALSE(m->isChildAlive());
  EXPECT_FALSE(m->isRunning());
  // stop() clears the stored pid once the child is reaped.
  EXPECT_EQ(Peer::pid(*m), 0);
  EXPECT_TRUE(reaped(pid));
  EXPECT_NE(monitorLog().find("Stopping process with PID: " + std::to_string(pid)),
            std::string::npos);
  // A child that ends on SIGTERM gets its grace and is not killed outright.
  EXPECT_EQ(monitorLog().find("sending SIGKILL"), std::string::npos) << monitorLog();
  EXPECT_EQ(starts(), 1u);
}

TEST_F(ProcessMonitorTest, ChildIgnoringSigtermIsKilled) {
  // stubborn ignores SIGTERM, so stop() must escalate to SIGKILL and still reap it.
  auto m = monitor("stubborn");
  m->startMonitoring();
  ASSERT_TRUE(waitUntil([&] { return starts() == 1; }));
  const int pid = Peer::pid(*m);
  m->stop();
  EXPECT_TRUE(reaped(pid));
  EXPECT_NE(monitorLog().find("Process did not terminate, sending SIGKILL"), std::string::npos);
}

TEST_F(ProcessMonitorTest, StopDuringThePauseStartsAndSignalsNothing) {
  auto m = monitor("exit1");
  // A 30 s pause guarantees stop() lands while no child exists.
  Peer::setRestartDelay(*m, std::chrono::seconds(30));
  m->startMonitoring();
  ASSERT_TRUE(waitUntil(
      [&] { return monitorLog().find("restarting in 30 seconds") != std::string::npos; }));
  EXPECT_TRUE(m->isRunning()) << "the pause still counts as running";
  EXPECT_FALSE(m->isChildAlive()) << "but the child has ended";
  m->stop();
  EXPECT_FALSE(m->isRunning());
  EXPECT_EQ(starts(), 1u);
  // No child was alive, so stop() neither logs a stop nor signals any pid.
  EXPECT_EQ(monitorLog().find("Stopping process"), std::string::npos);
}

TEST_F(ProcessMonitorTest, StopAfterTheLoopEndedAndStartingAgainContinueTheBudget) {
  auto m = monitor("exit0");
  m->startMonitoring();
  ASSERT_TRUE(ended(*m));
  m->stop();
  EXPECT_EQ(monitorLog().find("Stopping process"), std::string::npos);
  m->startMonitoring();
  ASSERT_TRUE(waitUntil([&] { return starts() == 2; }));
  ASSERT_TRUE(ended(*m));
  // The second run logs restart count 2: neither stop() nor a new startMonitoring resets the
  // count.
  EXPECT_EQ(Peer::restartCount(*m), 2);
}

TEST_F(ProcessMonitorTest, SecondStartWhileRunningIsRefused) {
  auto m = monitor("waiter");
  m->startMonitoring();
  // The second call only logs a refusal. Exactly one child is started.
  m->startMonitoring();
  EXPECT_NE(monitorLog().find("Monitor is already running"), std::string::npos);
  ASSERT_TRUE(waitUntil([&] { return starts() == 1; }));
  m->stop();
  EXPECT_EQ(starts(), 1u);
}

TEST_F(ProcessMonitorTest, DestroyingARunningMonitorStopsItsChild) {
  auto m = monitor("waiter");
  m->startMonitoring();
  ASSERT_TRUE(waitUntil([&] { return starts() == 1; }));
  const int pid = Peer::pid(*m);
  // The destructor alone must stop and reap the child.
  m.reset();
  EXPECT_TRUE(reaped(pid));
}

TEST_F(ProcessMonitorTest, StopRightAfterStartOrDuringRestartsNeverHangsOrLeaks) {
  // Odd rounds use exit1 with a budget of 1000, so stop() races against restarts. Even rounds use
  // waiter. In rounds 1, 4, 7 and so on the test sleeps round%5 ms (1, 4, 2, 0 …) before stopping;
  // other rounds stop at once.
  for (int round = 0; round < 30; ++round) {
    auto m = monitor(round % 2 ? "exit1" : "waiter");
    m->setMaxRestarts(1000);
    m->startMonitoring();
    if (round % 3 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
    m->stop();
    EXPECT_FALSE(m->isRunning());
    EXPECT_EQ(Peer::pid(*m), 0);
    // Clears the link and record.txt so the next round's placeChild can create the link again.
    std::filesystem::remove_all(dir / "bin");
  }
  int status = 0;
  // With no children at all, waitpid(-1) returns -1. A leftover zombie would return its pid, and a
  // still-running child would return 0.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a child was left unreaped";
}

TEST_F(ProcessMonitorTest, ChildOutputIsAppendedToItsOwnLogFile) {
  for (int round = 0; round < 2; ++round) {
    auto m = monitor("exit0");
    m->startMonitoring();
    ASSERT_TRUE(ended(*m));
    // Removing the link lets the second round place it again, while logs/exit0.log stays and must
    // receive both outputs in order.
    std::filesystem::remove(dir / "bin" / "exit0");
  }
  EXPECT_EQ(readFile(dir / "logs" / "exit0.log"), "child output of exit0\nchild output of exit0\n");
}

TEST_F(ProcessMonitorTest, LogLinesCarryTheTimePrefix) {
  auto m = monitor("exit0");
  m->startMonitoring();
  ASSERT_TRUE(ended(*m));
  std::istringstream lines(monitorLog());
  std::string first;
  std::getline(lines, first);
  EXPECT_TRUE(
      std::regex_match(first, std::regex(R"(\[\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\] )"
                                         R"(Started process with PID: \d+ \(restart count: 1\))")))
      << first;
}

TEST_F(ProcessMonitorTest, MissingPathsAreRefusedAtConstruction) {
  std::filesystem::create_directories(dir / "bin");
  try {
    // The constructor checks the program path before anything runs and throws runtime_error naming
    // it.
    ProcessMonitor m((dir / "bin" / "none").string(), {}, "", "", logPath());
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Program does not exist: " + (dir / "bin/none").string());
  }
  auto program = placeChild(dir / "bin", "exit0");
  try {
    // A missing working folder is refused in the same way, even though the program exists.
    ProcessMonitor m(program.string(), {}, (dir / "nowhere").string(), "", logPath());
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Working directory does not exist: " + (dir / "nowhere").string());
  }
}

TEST_F(ProcessMonitorTest, UnopenableLogFileIsReportedAndTheMonitorStillWorks) {
  auto program = placeChild(dir / "bin", "exit0");
  const std::string badLog = (dir / "no" / "such" / "monitor.log").string();
  ::testing::internal::CaptureStderr();
  // The log file that cannot be opened is reported once on stderr at construction. Monitoring then
  // continues without it.
  ProcessMonitor m(program.string(), {}, "", "", badLog);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to open log file: " + badLog + "\n");
  m.startMonitoring();
  ASSERT_TRUE(ended(m));
  EXPECT_EQ(starts(), 1u);
  ::testing::internal::CaptureStderr();
  // An empty log path means no log file is wanted, so nothing is printed.
  ProcessMonitor quiet(program.string(), {}, "", "", "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "no log file, no message";
}

TEST_F(ProcessMonitorTest, ProgramThatCannotBeExecutedFailsInTheChild) {
  std::filesystem::create_directories(dir / "bin");
  const auto plain = dir / "bin" / "plain";
  { std::ofstream(plain) << "not a program\n"; }
  ProcessMonitor m(plain.string(), {}, "", "", logPath());
  Peer::setRestartDelay(m, std::chrono::milliseconds(0));
  m.setMaxRestarts(2);
  m.startMonitoring();
  ASSERT_TRUE(ended(m));
  EXPECT_EQ(readFile(dir / "logs" / "plain.log"),
            "Exec failed: Permission denied\nExec failed: Permission denied\n");
  EXPECT_NE(monitorLog().find("Process exited with status: 1"), std::string::npos);
}

TEST_F(ProcessMonitorTest, WorkingFolderGoneBeforeTheStartFailsInTheChild) {
  std::filesystem::create_directories(dir / "gone");
  auto program = placeChild(dir / "bin", "exit0");
  ProcessMonitor m(program.string(), {}, (dir / "gone").string(), "", logPath());
  Peer::setRestartDelay(m, std::chrono::milliseconds(0));
  m.setMaxRestarts(1);
  // Removing the folder after construction gets past the constructor's check, so only chdir in the
  // child can fail.
  std::filesystem::remove(dir / "gone");
  ::testing::internal::CaptureStderr();
  m.startMonitoring();
  ASSERT_TRUE(ended(m));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to change directory to " + (dir / "gone").string() + "\n");
  EXPECT_NE(monitorLog().find("Process exited with status: 1"), std::string::npos);
}

TEST_F(ProcessMonitorTest, DefaultPauseComesBeforeTheRestart) {
  auto program = placeChild(dir / "bin", "exit1");
  ProcessMonitor m(program.string(), {}, "", "", logPath());
  // The restart pause is left at its default, which the log states as 2 seconds.
  m.setMaxRestarts(2);
  m.startMonitoring();
  ASSERT_TRUE(waitUntil([&] { return starts() == 1; }));
  ASSERT_TRUE(waitUntil(
      [&] { return monitorLog().find("restarting in 2 seconds...") != std::string::npos; }));
  // The message is logged before the pause, so the second start cannot have happened yet.
  EXPECT_EQ(starts(), 1u) << "no restart before the pause";
  ASSERT_TRUE(waitUntil([&] { return starts() == 2; }));
  m.stop();
  EXPECT_EQ(starts(), 2u);
}

TEST_F(ProcessMonitorTest, ChildEndedBySignalIsLoggedAndRestartedWithinTheBudget) {
  auto m = monitor("waiter");
  // A budget of 1 means the child killed below is never restarted, even though the "restarting"
  // line is still logged.
  m->setMaxRestarts(1);
  m->startMonitoring();
  ASSERT_TRUE(waitUntil([&] { return starts() == 1 && Peer::pid(*m) > 0; }));
  ASSERT_EQ(kill(Peer::pid(*m), SIGKILL), 0);
  ASSERT_TRUE(ended(*m));
  const std::string log = monitorLog();
  // The kill follows right after the start, so the whole seconds of run time are expected to be 0.
  const size_t signalled = log.find("] Process terminated by signal: 9 (ran for 0 seconds)\n");
  const size_t restarting =
      log.find("] Process terminated unexpectedly, restarting in 0 seconds...\n");
  const size_t refused = log.find("] Too many restarts in short period, giving up.\n");
  ASSERT_NE(signalled, std::string::npos) << log;
  ASSERT_NE(restarting, std::string::npos) << log;
  ASSERT_NE(refused, std::string::npos) << log;
  EXPECT_LT(signalled, restarting);
  // The order is: signal report, then the restart notice, then the refusal.
  EXPECT_LT(restarting, refused);
  EXPECT_EQ(starts(), 1u);
  EXPECT_FALSE(m->isRunning());
}
