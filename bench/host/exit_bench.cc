// The built host's end as a user meets it: how long a SIGTERM takes to end a connected host
// whose every desktop tool hangs, and how many desktop tools the exit of a host that set
// nothing runs after the panel's and the exit's stop and reset. With a FIFO at the leftover
// record: how long a Connect takes to be answered and a SIGTERM to end the host. And how long
// a start takes to show its window, with the home as it is and remounted read-only (root
// only). The host runs with the real proxy core and an app logic that drives its channel from
// a file, in a home of its own, on GNOME with gsettings on a keyfile backend in that home.
// CORVELO_BENCH_HOST names another build of the host to measure instead. Needs an X display
// (scripts/test's or xvfb-run's).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corvelo_build_paths.h"
#include "corvelo_test_programs.h"
#include "fixtures/temp_dir.h"
#include "host/host_test_support.h"
#include "host/host_x11.h"
#include "host/loopback_port.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

template <typename F>
bool waitFor(F done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A copy of the host with the core and the driving app logic, its own home and desktop, and a
// gsettings that records every call and hangs while the file "hang" exists.
class Host {
 public:
  Host() {
    const char* other = std::getenv("CORVELO_BENCH_HOST");
    fs::copy_file(other && *other ? fs::path(other) : fs::path(CORVELO_BIN_DIR) / "corvelo",
                  dir_ / "corvelo");
    fs::create_directories(dir_ / "lib");
    fs::copy_file(CHANNEL_DRIVER_APPLOGIC, dir_ / "lib" / "libapplogic.so");
    fs::create_directories(dir_ / "plugins");
    fs::copy_file(fs::path(CORVELO_BIN_DIR) / "plugins" / "corveln", dir_ / "plugins" / "corveln");
    fs::create_directories(dir_ / "home");
    tools_.addWrapper("gsettings", "/bin/sh -c '[ -f \"" + (dir_ / "hang").string() +
                                       "\" ] && exec /bin/sleep 30; "
                                       "exec /usr/bin/gsettings \"$@\"' gsettings");
    tools_.addRecorder("dconf");
    const fs::path home = dir_ / "home";
    environment_ = {"HOME=" + home.string(),
                    "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
                    "XDG_CONFIG_HOME=" + (home / ".config").string(),
                    "XDG_CURRENT_DESKTOP=GNOME",
                    "GSETTINGS_BACKEND=keyfile",
                    "PATH=" + tools_.folder(),
                    "CORVELO_TEST_COMMANDS=" + (dir_ / "commands").string(),
                    "CORVELO_TEST_ANSWERS=" + (dir_ / "answers").string(),
                    "CORVELO_DEPLOYMENT=" CORVELO_SOURCE_DIR "/assets/deployment.json"};
    // Everything else as the bench's own environment has it (the display, the bus).
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      bool given = false;
      for (const auto& set : environment_) given = given || set.starts_with(name + "=");
      if (!given) environment_.push_back(text);
    }
  }

  // The host's support folder, where the lock and the leftover record lie.
  fs::path supportFolder() const {
    return dir_ / "home" / ".local" / "share" / "com.corvelo.corvelo";
  }
  void plantFifoAtRecord() const {
    fs::create_directories(supportFolder());
    fs::permissions(supportFolder(), fs::perms::owner_all);
    mkfifo((supportFolder() / "leftovers").c_str(), 0600);
  }
  // From now on the host starts in a mount namespace of its own with its home read-only.
  void withReadOnlyHome() {
    std::ofstream(dir_ / "readonly.sh")
        << "/bin/mount --bind \"$1\" \"$1\" && /bin/mount -o remount,bind,ro \"$1\" || exit 3\n"
        << "shift\nexec \"$@\"\n";
    wrapper_ = {"/usr/bin/unshare", "-m", "/bin/sh", (dir_ / "readonly.sh").string(),
                (dir_ / "home").string()};
  }
  // Starts the host without waiting for it.
  bool spawn() {
    std::vector<char*> env;
    for (auto& entry : environment_) env.push_back(entry.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words = wrapper_;
    words.push_back((dir_ / "corvelo").string());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0;
  }
  // From the start to the window on the screen; -1 when none came within 10 s.
  double secondsToWindow() {
    const auto begun = Clock::now();
    if (!spawn()) return -1;
    if (!waitFor([&] { return host_test::windowShownOf(pid_); }, std::chrono::seconds(10))) {
      std::fprintf(stderr, "no window: %s\n", host_test::readFile(dir_ / "err").c_str());
      return -1;
    }
    return std::chrono::duration<double>(Clock::now() - begun).count();
  }
  // From the call to its answer; -1 when none came within `limit`.
  double secondsToAnswer(const std::string& line, std::chrono::milliseconds limit) {
    const size_t before = answers();
    const auto begun = Clock::now();
    send(line);
    if (!waitFor([&] { return answers() > before; }, limit)) return -1;
    return std::chrono::duration<double>(Clock::now() - begun).count();
  }
  std::string connectLine() const {
    return "startProxy\tusepac=0\tsocksPort=" + std::to_string(host_test::freePort()) +
           "\thttpPort=" + std::to_string(host_test::freePort()) + "\tuserid=u42";
  }

  bool start() {
    return spawn() &&
           waitFor(
               [&] {
                 return host_test::readFile(dir_ / "out")
                            .find("CorvelProxyPlugin constructor called") != std::string::npos;
               },
               std::chrono::seconds(15));
  }
  // Sends one call and waits for its answer line.
  std::string call(const std::string& line) {
    const size_t before = answers();
    std::ofstream(dir_ / "commands", std::ios::app) << line << "\n";
    waitFor([&] { return answers() > before; }, std::chrono::seconds(20));
    std::istringstream in(host_test::readFile(dir_ / "answers"));
    std::string answer;
    for (size_t i = 0; i <= before && std::getline(in, answer);) ++i;
    return answer;
  }
  // Sends one call without waiting for it.
  void send(const std::string& line) {
    std::ofstream(dir_ / "commands", std::ios::app) << line << "\n";
  }
  bool connect() { return call(connectLine()).find("success=true") != std::string::npos; }
  void hang(bool on) {
    if (on) {
      std::ofstream(dir_ / "hang") << "";
    } else {
      fs::remove(dir_ / "hang");
    }
  }
  // SIGTERM, then the time until the process has ended.
  double secondsToEnd() {
    const auto begun = Clock::now();
    kill(pid_, SIGTERM);
    int status = 0;
    if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                 std::chrono::seconds(30))) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    return std::chrono::duration<double>(Clock::now() - begun).count();
  }
  int gsettingsRuns() const {
    int runs = 0;
    for (const auto& record : tools_.records()) runs += record.front() == "gsettings";
    return runs;
  }
  void forgetRuns() const { tools_.clearRecords(); }

 private:
  size_t answers() const {
    std::istringstream in(host_test::readFile(dir_ / "answers"));
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

  corvelo::testing::TempDir dir_;
  host_test::ToolStandIns tools_;
  std::vector<std::string> environment_;
  std::vector<std::string> wrapper_;
  pid_t pid_ = -1;
};

// Connected, then the desktop hangs: the exit's stop is under way in a hanging tool when the
// user's SIGTERM (or the window's close) comes.
void BM_ExitWithHangingDesktopTools(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("needs an X display");
  double longest = 0;
  for (auto _ : state) {
    Host host;
    if (!host.start() || !host.connect()) return state.SkipWithError("the host did not connect");
    host.hang(true);
    host.forgetRuns();
    host.send("stopProxy");
    waitFor([&] { return host.gsettingsRuns() > 0; }, std::chrono::seconds(5));
    const double seconds = host.secondsToEnd();
    state.SetIterationTime(seconds);
    longest = std::max(longest, seconds);
  }
  state.counters["longest_exit_s"] = longest;
}
BENCHMARK(BM_ExitWithHangingDesktopTools)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Nothing was ever set: the panel's opening reset, the exit's stop and reset, then the end.
void BM_IdleExitDesktopToolRuns(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("needs an X display");
  int runs = 0;
  for (auto _ : state) {
    Host host;
    if (!host.start()) return state.SkipWithError("the host did not start");
    host.call("checkResetProxyConfig");
    host.call("stopProxy");
    host.call("checkResetProxyConfig");
    const double seconds = host.secondsToEnd();
    state.SetIterationTime(seconds);
    runs = host.gsettingsRuns();
  }
  state.counters["desktop_tools_run"] = runs;
}
BENCHMARK(BM_IdleExitDesktopToolRuns)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A FIFO at the leftover record: the Connect's answer (or the 10 s it was waited for), then
// the SIGTERM's end of the host (at most 30 s, then it is killed).
void BM_FifoAtTheRecord(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("needs an X display");
  double answer = 0, end = 0;
  for (auto _ : state) {
    Host host;
    host.plantFifoAtRecord();
    if (!host.start()) return state.SkipWithError("the host did not start");
    answer = host.secondsToAnswer(host.connectLine(), std::chrono::seconds(10));
    end = host.secondsToEnd();
    state.SetIterationTime(end);
  }
  state.counters["connect_answer_s"] = answer;  // -1: no answer
  state.counters["sigterm_to_end_s"] = end;
}
BENCHMARK(BM_FifoAtTheRecord)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// From the start to the window, with the home as it is, then read-only (-1: no window).
void BM_StartToWindow(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("needs an X display");
  const bool readOnly = state.range(0) == 1;
  if (readOnly && (geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0))
    return state.SkipWithError("a read-only home needs root and a mount namespace");
  double seconds = 0;
  for (auto _ : state) {
    Host host;
    // The lock file of an earlier run, as a home that turned read-only has it.
    fs::create_directories(host.supportFolder());
    std::ofstream(host.supportFolder() / "com.corvelo.corvelo.lock").flush();
    if (readOnly) host.withReadOnlyHome();
    seconds = host.secondsToWindow();
    host.secondsToEnd();
    state.SetIterationTime(seconds < 0 ? 10 : seconds);
  }
  state.counters["to_window_s"] = seconds;
}
BENCHMARK(BM_StartToWindow)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
