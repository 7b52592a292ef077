// The host program as a whole: the single-instance lock with real processes, and the window,
// entry arguments and registrations of an application run inside the test process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "corvelo_build_paths.h"
#include "corvelo_test_programs.h"
#include "embedding/facilities/facilities.h"
#include "embedding/view.h"
#include "fixtures/temp_dir.h"
#include "host_test_support.h"
#include "host_x11.h"
#include "loopback_port.h"
#include "runner/my_application.h"
#include "runner/private_folder.h"

extern char** environ;

using corvelo::testing::TempDir;
using host_test::closeWindowOf;
using host_test::FakeWindowManagerName;
using host_test::readFile;
using host_test::ScopedEnv;
namespace fs = std::filesystem;

namespace {

// The single-instance lock in the user's support folder, which every session of the user
// shares: the suite's (scripts/test gives a private XDG_DATA_HOME), or a host copy's own.
fs::path lockFile() {
  return fs::path(private_folder::supportFolder()) / "com.corvelo.corvelo.lock";
}

// The support folder of the copy's home, where the lock and the record lie.
fs::path supportFolder() {
  return fs::path(private_folder::supportFolder());
}

// The lock file stays after an exit (a start that opened it just before keeps locking the same
// file as every later one), and nobody holds its lock.
bool lockIsFree() {
  const int fd = open(lockFile().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd == -1) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

// Polls `done` every 20 ms for at most `seconds`.
template <typename F>
bool waitFor(F done, int seconds = 15) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// A copy of the built host alone in a folder: no app logic beside it, so only the host's own
// behaviour is seen, and its plugin paths point into the folder.
class HostCopy {
 public:
  HostCopy() {
    fs::copy_file(fs::path(CORVELO_BIN_DIR) / "corvelo", program());
    fs::create_directories(dir_ / "home");
  }
  fs::path program() const { return dir_ / "corvelo"; }
  fs::path home() const { return dir_ / "home"; }
  fs::path file(const std::string& name) const { return dir_ / name; }

  // Starts the host with stdout and stderr in files named after `tag`.
  pid_t start(const std::string& tag, std::vector<std::string> arguments = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, file(tag + ".out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, file(tag + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string path = program().string();
    std::vector<char*> argv{path.data()};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0);
    return pid;
  }
  std::string out(const std::string& tag) const { return readFile(file(tag + ".out")); }
  std::string err(const std::string& tag) const { return readFile(file(tag + ".err")); }

  // Lays the real proxy core and an app logic that drives the channel from a file beside the
  // host.
  void withCoreAndDriver() {
    fs::create_directories(dir_ / "lib");
    fs::copy_file(CHANNEL_DRIVER_APPLOGIC, dir_ / "lib" / "libapplogic.so");
    fs::create_directories(dir_ / "plugins");
    fs::copy_file(fs::path(CORVELO_BIN_DIR) / "plugins" / "corveln", dir_ / "plugins" / "corveln");
  }
  // Asks the driver for one call (the method, then tab-separated key=value arguments) and waits
  // for its answer.
  std::string call(const std::string& line) {
    const size_t before = answers().size();
    std::ofstream(file("commands"), std::ios::app) << line << "\n";
    std::vector<std::string> lines;
    waitFor([&] { return (lines = answers()).size() > before; }, 20);
    return lines.size() > before ? lines[before] : "no answer";
  }
  std::vector<std::string> answers() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(file("answers")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  TempDir dir_;
};

// Waits for the child's end for at most `seconds`; the exit status, or -1 (and the child is
// killed) when it did not end.
int waitExit(pid_t pid, int seconds = 15) {
  int status = 0;
  bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SingleInstance : public ::testing::Test {
 protected:
  // The lock, and with it the record of what a host set, lie in the copy's own home: a record
  // one test's killed host left cannot reach the next test's.
  SingleInstance()
      : desktop_("XDG_CURRENT_DESKTOP", "XFCE"),
        home_("HOME", host.home().string()),
        data_("XDG_DATA_HOME", (host.home() / ".local" / "share").string()) {}

  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the Xvfb display of scripts/test";
  }

  bool started(const std::string& tag) {
    return waitFor([&] {
      return host.out(tag).find("CorvelProxyPlugin constructor called") != std::string::npos;
    });
  }

  HostCopy host;

 private:
  ScopedEnv desktop_, home_, data_;
};

TEST_F(SingleInstance, ASecondStartIsRefusedAndANormalExitReleasesTheLock) {
  pid_t first = host.start("first", {"a", "b"});
  ASSERT_TRUE(started("first")) << host.err("first");
  EXPECT_TRUE(fs::exists(lockFile()));

  pid_t second = host.start("second");
  EXPECT_EQ(waitExit(second), 0);
  EXPECT_NE(host.err("second").find("WARNING **"), std::string::npos);
  EXPECT_NE(host.err("second").find(": Another instance is already running\n"), std::string::npos)
      << host.err("second");
  // No window, no plugin, no proxy reset for the refused one.
  EXPECT_EQ(host.out("second"), "");

  // The first one keeps running with its lock file.
  EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0);
  EXPECT_TRUE(fs::exists(lockFile()));

  ASSERT_TRUE(waitFor([&] { return closeWindowOf(first); }));
  EXPECT_EQ(waitExit(first), 0);
  EXPECT_TRUE(lockIsFree());
  // Nothing of ours was ever set: the exit leaves the environment as it is.
  const std::string out = host.out("first");
  EXPECT_EQ(out.find("Environment proxy settings reset"), std::string::npos) << out;
}

// Another session of the user has a runtime folder of its own, and a start without
// XDG_RUNTIME_DIR finds yet another: the second start of the user is refused all the same.
TEST_F(SingleInstance, ASecondStartOfTheUserIsRefusedWhateverItsRuntimeFolder) {
  pid_t first = host.start("first");
  ASSERT_TRUE(started("first")) << host.err("first");
  TempDir session;
  fs::permissions(session.path(), fs::perms::owner_all);
  for (bool withRuntimeDir : {true, false}) {
    const std::string tag = withRuntimeDir ? "other-session" : "no-runtime-dir";
    ScopedEnv runtime("XDG_RUNTIME_DIR", withRuntimeDir
                                             ? std::optional<std::string>(session.path().string())
                                             : std::nullopt);
    pid_t second = host.start(tag);
    EXPECT_EQ(waitExit(second), 0) << tag;
    EXPECT_NE(host.err(tag).find(": Another instance is already running\n"), std::string::npos)
        << tag << "\n"
        << host.err(tag);
    EXPECT_EQ(host.out(tag), "") << tag;
  }
  EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0);
  EXPECT_TRUE(fs::exists(lockFile()));
  ASSERT_TRUE(waitFor([&] { return closeWindowOf(first); }));
  EXPECT_EQ(waitExit(first), 0);
  EXPECT_TRUE(lockIsFree());
}

TEST_F(SingleInstance, ALockFileLeftByACrashIsTakenByTheNextStart) {
  pid_t crashed = host.start("crashed");
  ASSERT_TRUE(started("crashed")) << host.err("crashed");
  kill(crashed, SIGKILL);
  waitpid(crashed, nullptr, 0);
  ASSERT_TRUE(fs::exists(lockFile()));

  // This time on KDE, with recording stand-ins of its tools.
  host_test::ToolStandIns tools;
  tools.addRecorder("kreadconfig5", "1\n");
  tools.addRecorder("kwriteconfig5");
  tools.addRecorder("dbus-send");
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "KDE");
  ScopedEnv path("PATH", tools.folder());
  pid_t next = host.start("next");
  ASSERT_TRUE(started("next")) << host.err("next");
  ASSERT_TRUE(waitFor([&] { return closeWindowOf(next); }));
  EXPECT_EQ(waitExit(next), 0);
  EXPECT_TRUE(lockIsFree());
  // No proxy was ever set and the desktop names no proxy of this host: the exit only looked,
  // and the user's own proxy type stays.
  for (const auto& call : tools.records()) {
    EXPECT_EQ(call.front(), "kreadconfig5") << call.back();
  }
}

TEST_F(SingleInstance, ALockOfAnotherUserNeverStopsThisUsersStart) {
  // Another user's instance holds the machine-wide lock file of earlier versions, a file this
  // user could neither lock nor remove.
  // Without root the file stays this user's own: a held lock there must not stop the start
  // either, but the case of another user's file is left out.
  const fs::path shared = "/tmp/com.corvelo.corvelo.lock";
  const bool planted = !fs::exists(shared);
  const bool foreign = host_test::mayGiveFilesAway();
  int held = open(shared.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_NE(held, -1);
  if (planted && foreign) {
    ASSERT_EQ(fchown(held, 65534, 65534), 0);
  }
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  for (bool withRuntimeDir : {true, false}) {
    std::optional<ScopedEnv> runtime;
    if (!withRuntimeDir) runtime.emplace("XDG_RUNTIME_DIR", std::nullopt);
    const std::string tag = withRuntimeDir ? "runtime" : "tmp";
    pid_t pid = host.start(tag);
    ASSERT_TRUE(started(tag)) << host.err(tag);
    EXPECT_TRUE(fs::exists(lockFile())) << lockFile();
    ASSERT_TRUE(waitFor([&] { return closeWindowOf(pid); }));
    EXPECT_EQ(waitExit(pid), 0);
    EXPECT_TRUE(lockIsFree());
  }
  flock(held, LOCK_UN);
  close(held);
  if (planted) fs::remove(shared);
  if (!foreign) GTEST_SKIP() << host_test::kNeedsRoot;
}

// Nothing at either lock place can be locked: the start says why on screen and ends with a
// failure. Something else at the support folder's lock alone leaves the runtime folder's.
TEST_F(SingleInstance, AStartThatCanTakeNoLockSaysWhyOnScreenAndFails) {
  TempDir runtime;
  fs::permissions(runtime.path(), fs::perms::owner_all);
  ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path().string());
  fs::create_directories(lockFile() / "inside");
  const fs::path runtimeLock = runtime / "corvelo" / "com.corvelo.corvelo.lock";
  fs::create_directories(runtimeLock / "inside");

  pid_t refused = host.start("refused");
  EXPECT_TRUE(waitFor([&] { return closeWindowOf(refused); }, 30))
      << "a dialog says why\n"
      << host.err("refused");
  EXPECT_EQ(waitExit(refused, 30), 1) << host.err("refused");
  const std::string err = host.err("refused");
  EXPECT_NE(err.find(lockFile().string() + ": " + std::strerror(EISDIR)), std::string::npos)
      << err;
  EXPECT_NE(err.find(runtimeLock.string()), std::string::npos) << err;
  EXPECT_EQ(host.out("refused"), "") << "no window, no plugin";

  // A link at the support folder's lock: the runtime folder's lock keeps this start single.
  fs::remove_all(runtimeLock);
  fs::remove_all(lockFile());
  fs::create_symlink(host.home() / "elsewhere", lockFile());
  pid_t first = host.start("first");
  ASSERT_TRUE(started("first")) << host.err("first");
  EXPECT_NE(host.err("first").find(lockFile().string() + ": a link stands there"),
            std::string::npos)
      << host.err("first");
  pid_t second = host.start("second");
  EXPECT_EQ(waitExit(second), 0);
  EXPECT_NE(host.err("second").find("Another instance is already running"), std::string::npos)
      << host.err("second");
  ASSERT_TRUE(waitFor([&] { return closeWindowOf(first); }));
  EXPECT_EQ(waitExit(first), 0);
  EXPECT_FALSE(fs::exists(host.home() / "elsewhere")) << "nothing made through the link";
  fs::remove(lockFile());
}

// A home that takes no writes (remounted read-only after a disk error, a kiosk session): the
// lock file there is locked read-only and the window comes up. Needs root for the mount.
TEST_F(SingleInstance, AReadOnlyHomeStartsWithItsWindow) {
  if (!host_test::mayGiveFilesAway() || system("unshare -m true 2>/dev/null") != 0)
    GTEST_SKIP() << "a read-only home needs root and a mount namespace of the test's own";
  // A lock file from an earlier run is there; the home then turns read-only.
  std::ofstream(lockFile()).flush();
  ASSERT_TRUE(fs::exists(lockFile()));

  const std::string home = host.home().string();
  std::ofstream(host.file("readonly.sh"))
      << "/bin/mount --bind \"$1\" \"$1\" && /bin/mount -o remount,bind,ro \"$1\" || exit 3\n"
      << "shift\nexec \"$@\"\n";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, host.file("ro.out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, host.file("ro.err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> words{"/usr/bin/unshare", "-m", "/bin/sh",
                                 host.file("readonly.sh").string(), home,
                                 host.program().string()};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_TRUE(waitFor([&] { return host_test::windowShownOf(pid); }, 30))
      << host.err("ro") << host_test::describeWindowsOf(pid);
  EXPECT_EQ(host.err("ro").find("Cannot"), std::string::npos) << host.err("ro");
  ASSERT_TRUE(waitFor([&] { return closeWindowOf(pid); }));
  EXPECT_EQ(waitExit(pid), 0) << host.err("ro");
}

// Whether something listens on 127.0.0.1:port.
bool listening(int port) {
  int fd = host_test::connectTo(port);
  if (fd == -1) return false;
  close(fd);
  return true;
}

// The built host with the real core on GNOME: the real gsettings on a keyfile backend in the
// copy's folder, a recording dconf.
class HostWithCore : public SingleInstance {
 protected:
  HostWithCore()
      : gnome_("XDG_CURRENT_DESKTOP", "GNOME"),
        backend_("GSETTINGS_BACKEND", "keyfile"),
        config_("XDG_CONFIG_HOME", host.file("config").string()),
        commands_("CORVELO_TEST_COMMANDS", host.file("commands").string()),
        answers_("CORVELO_TEST_ANSWERS", host.file("answers").string()),
        deployment_("CORVELO_DEPLOYMENT", CORVELO_SOURCE_DIR "/assets/deployment.json"),
        path_("PATH", tools_.folder()) {
    host.withCoreAndDriver();
    tools_.addLink("gsettings", "/usr/bin/gsettings");
    tools_.addRecorder("dconf");
  }
  static std::string mode() {
    return host_test::runAndRead({"/usr/bin/gsettings", "get", "org.gnome.system.proxy", "mode"});
  }
  std::string connectLine() const {
    return "startProxy\tusepac=0\tsocksPort=" + std::to_string(socks) +
           "\thttpPort=" + std::to_string(http) + "\tuserid=u42";
  }
  std::string connect() { return host.call(connectLine()); }
  std::string connected() const {
    return "startProxy\tsuccess=true;remotePort=" + std::to_string(socks) +
           ";httpPort=" + std::to_string(http) + ";localHost=127.0.0.1";
  }

  const int socks = host_test::freePort(), http = host_test::freePort();

 protected:
  host_test::ToolStandIns tools_;

 private:
  ScopedEnv gnome_, backend_, config_, commands_, answers_, deployment_, path_;
};

TEST_F(HostWithCore, AHostKilledOutrightLeavesNoCoreAndTheNextConnectWorks) {
  pid_t first = host.start("first");
  ASSERT_TRUE(started("first")) << host.err("first");
  ASSERT_EQ(connect(), connected()) << host.out("first") << host.err("first");
  EXPECT_TRUE(listening(http));
  EXPECT_EQ(mode(), "'manual'\n");

  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
  EXPECT_TRUE(waitFor([&] { return !listening(http) && !listening(socks); }, 5))
      << "the core died with its host";
  EXPECT_EQ(mode(), "'manual'\n") << "nobody could reset it yet";

  fs::remove(host.file("answers"));
  fs::remove(host.file("commands"));
  pid_t next = host.start("next");
  ASSERT_TRUE(started("next")) << host.err("next");
  // The new host first puts back the desktop the killed one left pointing at its ports.
  EXPECT_TRUE(waitFor([&] { return mode() == "'none'\n"; }, 10)) << host.out("next");
  EXPECT_EQ(connect(), connected()) << host.out("next") << host.err("next");
  EXPECT_TRUE(listening(http));
  EXPECT_EQ(host.call("getProxyStats"),
            "getProxyStats\tsuccess=true;remotePort=" + std::to_string(socks) +
                ";httpPort=" + std::to_string(http) + ";localHost=127.0.0.1");
  EXPECT_EQ(host.out("next").find("Address already in use"), std::string::npos);
  ASSERT_TRUE(waitFor([&] { return closeWindowOf(next); }));
  EXPECT_EQ(waitExit(next), 0);
  EXPECT_FALSE(listening(http)) << "closing the window stopped the core";
  EXPECT_EQ(mode(), "'none'\n");
}

TEST_F(HostWithCore, SigtermEndsTheHostAsClosingTheWindowDoes) {
  pid_t pid = host.start("host");
  ASSERT_TRUE(started("host")) << host.err("host");
  ASSERT_EQ(connect(), connected()) << host.out("host") << host.err("host");
  ASSERT_TRUE(fs::exists(lockFile()));
  EXPECT_EQ(mode(), "'manual'\n");
  kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(pid), 0) << host.err("host");
  EXPECT_FALSE(listening(http)) << "the core is gone";
  EXPECT_EQ(mode(), "'none'\n") << "the desktop is reset";
  EXPECT_TRUE(lockIsFree());
  EXPECT_NE(host.out("host").find("Stopping process with PID: "), std::string::npos);
}

TEST_F(HostWithCore, TheUsersOwnSettingPutBackAtTheStopSurvivesTheExit) {
  const std::string gsettings = "/usr/bin/gsettings";
  const std::string pac = "'http://proxy.corp.example/wpad.dat'";
  host_test::runAndRead({gsettings, "set", "org.gnome.system.proxy", "autoconfig-url", pac});
  host_test::runAndRead({gsettings, "set", "org.gnome.system.proxy", "mode", "auto"});
  pid_t pid = host.start("host");
  ASSERT_TRUE(started("host")) << host.err("host");
  ASSERT_EQ(connect(), connected()) << host.out("host") << host.err("host");
  EXPECT_EQ(mode(), "'manual'\n");
  kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(pid), 0) << host.err("host");
  EXPECT_EQ(mode(), "'auto'\n") << host.out("host");
  EXPECT_EQ(host_test::runAndRead({gsettings, "get", "org.gnome.system.proxy", "autoconfig-url"}),
            pac + "\n");
}

// Two users' hosts on one machine, each with a home and a runtime folder of its own: each
// serves its own PAC file, and the desktop of each names the port that serves it.
TEST_F(HostWithCore, TwoHostsOnOneMachineServeTheirPacFilesOnPortsOfTheirOwn) {
  struct Session {
    HostCopy* host = nullptr;
    TempDir folders;
    int socks = host_test::freePort(), http = host_test::freePort();
    std::string pacUrl;
  };
  HostCopy second;
  second.withCoreAndDriver();
  Session sessions[2];
  sessions[0].host = &host;
  sessions[1].host = &second;
  std::vector<pid_t> pids;
  for (int i = 0; i < 2; ++i) {
    Session& session = sessions[i];
    fs::create_directories(session.folders / "runtime");
    fs::permissions(session.folders / "runtime", fs::perms::owner_all);
    session.folders.write("auto.pac", "function FindProxyForURL() { return \"session " +
                                          std::to_string(i) + "\"; }\n");
    ScopedEnv runtime("XDG_RUNTIME_DIR", (session.folders / "runtime").string());
    ScopedEnv home("HOME", session.host->home().string());
    ScopedEnv data("XDG_DATA_HOME", (session.folders / "data").string());
    ScopedEnv config("XDG_CONFIG_HOME", (session.folders / "config").string());
    ScopedEnv commands("CORVELO_TEST_COMMANDS", session.host->file("commands").string());
    ScopedEnv answers("CORVELO_TEST_ANSWERS", session.host->file("answers").string());
    pids.push_back(session.host->start("host"));
    ASSERT_TRUE(waitFor([&] {
      return session.host->out("host").find("CorvelProxyPlugin constructor called") !=
             std::string::npos;
    })) << session.host->err("host");
    ASSERT_EQ(
        session.host->call("startProxy\tusepac=1\tsocksPort=" + std::to_string(session.socks) +
                           "\thttpPort=" + std::to_string(session.http) +
                           "\tuserid=u42\tpacFilePath=" + (session.folders / "auto.pac").string()),
        "startProxy\tsuccess=true;remotePort=" + std::to_string(session.socks) +
            ";httpPort=" + std::to_string(session.http) + ";localHost=127.0.0.1")
        << session.host->out("host") << session.host->err("host");
    session.pacUrl = host_test::runAndRead(
        {"/usr/bin/gsettings", "get", "org.gnome.system.proxy", "autoconfig-url"});
  }
  // 'http://127.0.0.1:PORT/pac'
  auto portOf = [](const std::string& url) {
    const auto colon = url.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
  };
  const int ports[2] = {portOf(sessions[0].pacUrl), portOf(sessions[1].pacUrl)};
  ASSERT_GT(ports[0], 0) << sessions[0].pacUrl;
  ASSERT_GT(ports[1], 0) << sessions[1].pacUrl;
  EXPECT_NE(ports[0], ports[1]) << sessions[1].host->out("host");
  for (int i = 0; i < 2; ++i) {
    const std::string own = "\"session " + std::to_string(i) + "\"";
    int served = 0;
    for (int fetch = 0; fetch < 20; ++fetch) {
      auto answer = host_test::rawHttp(ports[i], "GET /pac HTTP/1.1\r\n\r\n");
      served += answer && answer->find(own) != std::string::npos;
    }
    EXPECT_EQ(served, 20) << "session " << i << " on port " << ports[i];
  }
  for (int i = 1; i >= 0; --i) {
    ASSERT_TRUE(waitFor([&] { return closeWindowOf(pids[i]); }));
    EXPECT_EQ(waitExit(pids[i]), 0) << sessions[i].host->err("host");
  }
}

// The host with the real core on a desktop whose user set a proxy of their own: nothing but a
// connect of ours changes it, and whatever ends the host (a disconnect, a kill -9 and the next
// start) puts it back whole.
class HostOnAnOfficeDesktop : public HostWithCore {
 protected:
  HostOnAnOfficeDesktop() {
    tools_.addKdeConfig();
    tools_.addRecorder("dbus-send");
  }
  static void gset(const std::string& schema, const std::string& key, const std::string& value) {
    host_test::runAndRead({"/usr/bin/gsettings", "set", schema, key, value});
  }
  // The desktop's whole proxy setting, as its tools print it.
  std::string setting(const std::string& desktop) const {
    std::string all;
    if (desktop == "GNOME") {
      for (const char* schema : {"org.gnome.system.proxy", "org.gnome.system.proxy.http",
                                 "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"}) {
        all += host_test::runAndRead({"/usr/bin/gsettings", "list-recursively", schema});
      }
    } else {
      for (const char* key :
           {"ProxyType", "httpProxy", "httpsProxy", "socksProxy", "Proxy Config Script"}) {
        all += std::string(key) + "=" + tools_.kdeValue(key) + "\n";
      }
    }
    return all;
  }
  // The tool that writes the desktop's proxy keys.
  static std::string writerOf(const std::string& desktop) {
    return desktop == "GNOME" ? "gsettings" : "kwriteconfig5";
  }
  // Once armed, the writing tools take no more than the armed count of writes: the rest they
  // refuse, ending with 0 as gsettings does on a read-only dconf folder, or, with killCaller,
  // the host is killed at the first of them.
  void cutOffWrites(bool killCaller) {
    tools_.addCutOff("gsettings", "set", killCaller);
    tools_.addCutOff("kwriteconfig5", "", killCaller);
  }
  // Starts the host afresh under `tag` and connects it.
  pid_t startConnected(const std::string& tag) {
    for (const char* name : {"answers", "commands"}) fs::remove(host.file(name));
    const pid_t pid = host.start(tag);
    EXPECT_TRUE(started(tag)) << host.err(tag);
    EXPECT_EQ(connect(), connected()) << host.out(tag) << host.err(tag);
    return pid;
  }
  // A fresh start puts the user's setting back from the record, and its exit leaves it.
  void expectTheNextStartPutsBack(const std::string& desktop, const std::string& users,
                                  const std::string& tag) {
    for (const char* name : {"answers", "commands"}) fs::remove(host.file(name));
    pid_t next = host.start(tag);
    ASSERT_TRUE(started(tag)) << host.err(tag);
    EXPECT_TRUE(waitFor([&] { return setting(desktop) == users; }, 10))
        << tag << "\n"
        << setting(desktop) << host.out(tag);
    ASSERT_TRUE(waitFor([&] { return closeWindowOf(next); }));
    EXPECT_EQ(waitExit(next), 0);
    EXPECT_EQ(setting(desktop), users) << tag << ": the exit left it";
  }
  // The office's manual proxy in force, and its PAC file beside it.
  void presetOfficeProxy(const std::string& desktop) {
    if (desktop == "GNOME") {
      for (const char* schema : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https"}) {
        gset(schema, "host", "corp.example");
        gset(schema, "port", "8080");
      }
      gset("org.gnome.system.proxy", "autoconfig-url", "http://wpad.corp.example/wpad.dat");
      gset("org.gnome.system.proxy", "mode", "manual");
    } else {
      tools_.setKdeValue("ProxyType", "1");
      tools_.setKdeValue("httpProxy", "http://corp.example:8080");
      tools_.setKdeValue("httpsProxy", "http://corp.example:8080");
      tools_.setKdeValue("Proxy Config Script", "http://wpad.corp.example/wpad.dat");
    }
  }
  // Runs `body` on GNOME, then on KDE, each with the office's proxy set, given the desktop, the
  // tool that writes its keys and the user's whole setting.
  using DesktopCase = std::function<void(const std::string& desktop, const std::string& writer,
                                         const std::string& users)>;
  void onEachDesktop(const DesktopCase& body) {
    for (const std::string desktop : {"GNOME", "KDE"}) {
      ScopedEnv current("XDG_CURRENT_DESKTOP", desktop);
      presetOfficeProxy(desktop);
      body(desktop, writerOf(desktop), setting(desktop));
    }
  }
};

TEST_F(HostOnAnOfficeDesktop, TheUsersOwnProxyIsLeftByResetsAndComesBackWholeAfterAKill) {
  onEachDesktop([&](const std::string& desktop, const std::string&, const std::string& users) {
    for (const char* name : {"answers", "commands"}) fs::remove(host.file(name));

    pid_t first = host.start("first-" + desktop);
    ASSERT_TRUE(started("first-" + desktop)) << host.err("first-" + desktop);
    // The control panel's opening and the app's exit ask for a reset while nothing runs.
    EXPECT_EQ(host.call("checkResetProxyConfig"), "checkResetProxyConfig\ttrue");
    EXPECT_EQ(setting(desktop), users) << desktop;
    // A connect and a disconnect.
    ASSERT_EQ(connect(), connected()) << host.out("first-" + desktop);
    EXPECT_NE(setting(desktop), users);
    EXPECT_EQ(host.call("stopProxy"), "stopProxy\ttrue");
    EXPECT_EQ(setting(desktop), users) << desktop;
    // A connect, then the host is killed outright: the next start puts the setting back.
    ASSERT_EQ(connect(), connected());
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    EXPECT_NE(setting(desktop), users);
    expectTheNextStartPutsBack(desktop, users, "next-" + desktop);
    EXPECT_EQ(setting(desktop), users) << "the exit left it";
  });
}

// A reboot (or the last logout) empties the runtime folder while the desktop's setting in the
// home folder stays: the start after it still finds what the killed host set, in manual and in
// PAC mode, and puts the user's setting back.
TEST_F(HostOnAnOfficeDesktop, AfterARebootTheNextStartStillPutsTheUsersSettingBack) {
  TempDir data, sessions;
  data.write("auto.pac", "function FindProxyForURL() { return \"DIRECT\"; }\n");
  onEachDesktop([&](const std::string& desktop, const std::string&, const std::string& users) {
    for (bool pac : {false, true}) {
      const std::string tag = desktop + (pac ? "-pac" : "-manual");
      const fs::path runtime = sessions / tag;
      const auto freshRuntimeFolder = [&] {
        fs::remove_all(runtime);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
      };
      freshRuntimeFolder();
      ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.string());
      for (const char* name : {"answers", "commands"}) fs::remove(host.file(name));
      const pid_t killed = host.start(tag);
      ASSERT_TRUE(started(tag)) << host.err(tag);
      std::string line = connectLine();
      if (pac) {
        line.replace(line.find("usepac=0"), 8, "usepac=1");
        line += "\tpacFilePath=" + (data / "auto.pac").string();
      }
      ASSERT_EQ(host.call(line), connected()) << host.out(tag);
      EXPECT_NE(setting(desktop), users) << tag;
      kill(killed, SIGKILL);
      waitpid(killed, nullptr, 0);
      freshRuntimeFolder();
      expectTheNextStartPutsBack(desktop, users, "after-reboot-" + tag);
    }
  });
}

// The user's own proxies on ports that are also our built-in ones (an ssh -D 1088, a PAC file
// of their own served on 127.0.0.1:18082): a start, the panel's reset while nothing runs and the
// exit leave them exactly as they are.
TEST_F(HostOnAnOfficeDesktop, TheUsersOwnProxyOnABuiltInPortIsNeverTurnedOff) {
  struct Preset {
    const char* name;
    std::vector<std::array<const char*, 3>> gnome;  // schema, key, value
    std::vector<std::array<const char*, 2>> kde;    // key, value
  } presets[] = {
      {"ssh -D 1088",
       {{"org.gnome.system.proxy.socks", "host", "127.0.0.1"},
        {"org.gnome.system.proxy.socks", "port", "1088"},
        {"org.gnome.system.proxy", "mode", "manual"}},
       {{"socksProxy", "socks://127.0.0.1:1088"}, {"ProxyType", "1"}}},
      {"PAC on 18082",
       {{"org.gnome.system.proxy", "autoconfig-url", "http://127.0.0.1:18082/pac"},
        {"org.gnome.system.proxy", "mode", "auto"}},
       {{"Proxy Config Script", "http://127.0.0.1:18082/pac"}, {"ProxyType", "2"}}},
  };
  for (const auto& preset : presets) {
    for (const std::string desktop : {"GNOME", "KDE"}) {
      ScopedEnv current("XDG_CURRENT_DESKTOP", desktop);
      for (const auto& [schema, key, value] : preset.gnome) gset(schema, key, value);
      for (const auto& [key, value] : preset.kde) tools_.setKdeValue(key, value);
      const std::string users = setting(desktop);
      const std::string tag = desktop + "-" + std::to_string(&preset - presets);
      for (const char* name : {"answers", "commands"}) fs::remove(host.file(name));
      const pid_t pid = host.start(tag);
      ASSERT_TRUE(started(tag)) << host.err(tag);
      EXPECT_EQ(host.call("checkResetProxyConfig"), "checkResetProxyConfig\ttrue");
      EXPECT_EQ(host.call("stopProxy"), "stopProxy\ttrue");
      EXPECT_EQ(setting(desktop), users) << preset.name << " on " << desktop;
      kill(pid, SIGTERM);
      EXPECT_EQ(waitExit(pid), 0);
      EXPECT_EQ(setting(desktop), users) << preset.name << " on " << desktop << ": the exit";
    }
  }
}

// A start of the user's in another session (another runtime folder) while the first host is
// connected: it ends at once and leaves the first's proxy in force; the first's disconnect
// then gives the user's setting back.
TEST_F(HostOnAnOfficeDesktop, ASecondStartInAnotherSessionLeavesTheFirstsProxy) {
  TempDir session;
  fs::permissions(session.path(), fs::perms::owner_all);
  onEachDesktop([&](const std::string& desktop, const std::string&, const std::string& users) {
    const pid_t first = startConnected("first-" + desktop);
    const std::string ours = setting(desktop);
    EXPECT_NE(ours, users);
    {
      ScopedEnv runtime("XDG_RUNTIME_DIR", session.path().string());
      const pid_t second = host.start("second-" + desktop);
      EXPECT_EQ(waitExit(second), 0);
    }
    EXPECT_EQ(setting(desktop), ours) << desktop << ": the second start changed nothing";
    EXPECT_EQ(host.call("stopProxy"), "stopProxy\ttrue");
    EXPECT_EQ(setting(desktop), users) << desktop;
    kill(first, SIGTERM);
    EXPECT_EQ(waitExit(first), 0);
  });
}

// A host killed with SIGKILL between two writes of its set, of its restore, or of the restore
// a start makes of what a killed host left: the next start puts the user's setting back whole.
TEST_F(HostOnAnOfficeDesktop, AKillBetweenTwoWritesOfTheSetOrTheRestoreLosesNothing) {
  cutOffWrites(/*killCaller=*/true);
  onEachDesktop([&](const std::string& desktop, const std::string& tool, const std::string& users) {
    for (const std::string moment : {"set", "restore", "restore-at-start"}) {
      const std::string tag = desktop + "-" + moment;
      pid_t killed = -1;
      if (moment == "set") {
        for (const char* name : {"answers", "commands"}) fs::remove(host.file(name));
        killed = host.start(tag);
        ASSERT_TRUE(started(tag)) << host.err(tag);
      } else {
        killed = startConnected(tag);
      }
      if (moment == "restore-at-start") {
        // Killed outright; the next start is killed in the middle of putting that back.
        kill(killed, SIGKILL);
        waitpid(killed, nullptr, 0);
        tools_.armCutOff(tool, 1);
        killed = host.start(tag + "-killed");
        ASSERT_TRUE(started(tag + "-killed")) << host.err(tag + "-killed");
      } else {
        // One write goes through, then the host is killed at the next.
        tools_.armCutOff(tool, 1);
        std::ofstream(host.file("commands"), std::ios::app)
            << (moment == "restore" ? std::string("stopProxy") : connectLine()) << "\n";
      }
      EXPECT_TRUE(waitFor([&] { return waitpid(killed, nullptr, WNOHANG) == killed; }, 15))
          << tag << host.out(tag);
      EXPECT_EQ(tools_.cutOffCalls(tool), 2) << tag << ": killed at the second write";
      tools_.disarmCutOff(tool);
      EXPECT_NE(setting(desktop), users) << tag << ": the kill came in the middle";

      expectTheNextStartPutsBack(desktop, users, "next-" + tag);
    }
  });
}

// A start whose put-back of what a killed host left was refused counts that host's proxy as its
// own: its connect keeps the user's setting from the record as the one to put back, rather than
// the dead proxy it finds in the desktop.
TEST_F(HostOnAnOfficeDesktop, AConnectAfterARefusedPutBackStillGivesBackTheUsersSetting) {
  cutOffWrites(/*killCaller=*/false);
  onEachDesktop([&](const std::string& desktop, const std::string& tool, const std::string& users) {
    const pid_t killed = startConnected("killed-" + desktop);
    kill(killed, SIGKILL);
    waitpid(killed, nullptr, 0);

    for (const char* name : {"answers", "commands"}) fs::remove(host.file(name));
    tools_.armCutOff(tool, 0);
    const std::string tag = "next-" + desktop;
    pid_t next = host.start(tag);
    ASSERT_TRUE(started(tag)) << host.err(tag);
    EXPECT_TRUE(waitFor([&] {
      return host.err(tag).find("the desktop kept this host's proxy") != std::string::npos;
    })) << host.err(tag);
    tools_.disarmCutOff(tool);
    ASSERT_EQ(connect(), connected()) << host.out(tag);
    EXPECT_EQ(host.call("stopProxy"), "stopProxy\ttrue");
    EXPECT_EQ(setting(desktop), users) << desktop;
    kill(next, SIGTERM);
    EXPECT_EQ(waitExit(next), 0);
    EXPECT_EQ(setting(desktop), users) << desktop << ": the exit left it";
  });
}

// The desktop names our own configured port, dead, and no record tells of it (it was lost, or
// never written): a connect never saves that as the user's, so the disconnect leaves no proxy
// in force; and the panel's reset, given the configured ports, takes it away by itself and
// says so once.
TEST_F(HostOnAnOfficeDesktop, OurOwnDeadPortWithNoRecordIsNeverPutBackAsTheUsers) {
  for (const std::string desktop : {"GNOME", "KDE"}) {
    ScopedEnv current("XDG_CURRENT_DESKTOP", desktop);
    const auto presetOurDeadPort = [&] {
      if (desktop == "GNOME") {
        gset("org.gnome.system.proxy.http", "host", "127.0.0.1");
        gset("org.gnome.system.proxy.http", "port", std::to_string(http));
        gset("org.gnome.system.proxy", "mode", "manual");
      } else {
        tools_.setKdeValue("ProxyType", "1");
        tools_.setKdeValue("httpProxy", "http://127.0.0.1:" + std::to_string(http));
      }
    };
    const auto inForce = [&] {
      return desktop == "GNOME" ? mode() : tools_.kdeValue("ProxyType") + "\n";
    };
    const std::string none = desktop == "GNOME" ? "'none'\n" : "0\n";
    fs::remove(supportFolder() / "leftovers");
    presetOurDeadPort();
    const pid_t pid = startConnected("connect-" + desktop);
    EXPECT_EQ(host.call("stopProxy"), "stopProxy\ttrue");
    EXPECT_EQ(inForce(), none) << desktop << ": the dead proxy is not the user's\n"
                               << setting(desktop);
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0);

    fs::remove(supportFolder() / "leftovers");
    presetOurDeadPort();
    for (const char* name : {"answers", "commands"}) fs::remove(host.file(name));
    const pid_t next = host.start("reset-" + desktop);
    ASSERT_TRUE(started("reset-" + desktop)) << host.err("reset-" + desktop);
    const std::string reset = "checkResetProxyConfig\thttpPort=" + std::to_string(http) +
                              "\tsocksPort=" + std::to_string(socks);
    EXPECT_EQ(host.call(reset), "checkResetProxyConfig\tsuccess=true;desktopRepaired=true");
    EXPECT_EQ(inForce(), none) << desktop << "\n" << setting(desktop);
    EXPECT_EQ(host.call(reset), "checkResetProxyConfig\ttrue") << "told once";
    kill(next, SIGTERM);
    EXPECT_EQ(waitExit(next), 0);
  }
}

// The user turns the proxy off, or to their office's PAC file, while connected: the disconnect
// keeps that choice and gives every other key that still names our proxy the user's value.
TEST_F(HostOnAnOfficeDesktop, AModeTheUserChoseWhileConnectedStaysAndTheirOwnValuesComeBack) {
  TempDir data;
  data.write("auto.pac", "function FindProxyForURL() { return \"DIRECT\"; }\n");
  onEachDesktop([&](const std::string& desktop, const std::string&, const std::string& users) {
    const auto modeNow = [&] {
      return desktop == "GNOME" ? mode() : tools_.kdeValue("ProxyType") + "\n";
    };
    const std::string usersMode = modeNow();
    const auto choose = [&](const std::string& gnome, const std::string& kde) {
      if (desktop == "GNOME") {
        gset("org.gnome.system.proxy", "mode", gnome);
      } else {
        tools_.setKdeValue("ProxyType", kde);
      }
    };
    for (const char* name : {"answers", "commands"}) fs::remove(host.file(name));
    pid_t pid = host.start("host-" + desktop);
    ASSERT_TRUE(started("host-" + desktop)) << host.err("host-" + desktop);
    struct Case {
      bool pac;
      const char* gnome;  // the mode the user picks meanwhile
      const char* kde;
    } cases[] = {{false, "none", "0"}, {true, "manual", "1"}};
    for (const auto& c : cases) {
      const std::string pacArgument =
          c.pac ? "\tpacFilePath=" + (data / "auto.pac").string() : std::string();
      ASSERT_EQ(host.call("startProxy\tusepac=" + std::string(c.pac ? "1" : "0") +
                          "\tsocksPort=" + std::to_string(socks) +
                          "\thttpPort=" + std::to_string(http) + "\tuserid=u42" + pacArgument),
                connected())
          << host.out("host-" + desktop);
      EXPECT_NE(setting(desktop), users);
      choose(c.gnome, c.kde);
      const std::string chosen = modeNow();
      EXPECT_EQ(host.call("stopProxy"), "stopProxy\ttrue");
      EXPECT_EQ(modeNow(), chosen) << desktop << " " << c.gnome;
      // With the user's own mode again, the whole setting is theirs.
      choose("manual", "1");
      EXPECT_EQ(modeNow(), usersMode);
      EXPECT_EQ(setting(desktop), users) << desktop << " " << c.gnome;
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0);
    EXPECT_EQ(setting(desktop), users) << desktop << ": the exit left it";
  });
}

// A desktop that takes no write (gsettings still ends with 0, as on a read-only dconf folder)
// keeps the put-back on record, and the stop says so: a later start does it once the desktop
// takes writes again.
TEST_F(HostOnAnOfficeDesktop, APutBackTheDesktopRefusedIsDoneByALaterStart) {
  cutOffWrites(/*killCaller=*/false);
  onEachDesktop([&](const std::string& desktop, const std::string& tool, const std::string& users) {
    const pid_t first = startConnected("first-" + desktop);
    tools_.armCutOff(tool, 0);
    // The stop says that the desktop still points at the stopped proxy, and which tool failed.
    EXPECT_EQ(
        host.call("stopProxy"),
        "stopProxy\tsuccess=true;desktopRestored=false;desktopFailure=refused;desktopTool=" + tool);
    // The exit tries again, and the desktop still refuses.
    kill(first, SIGTERM);
    EXPECT_EQ(waitExit(first), 0);
    EXPECT_NE(setting(desktop), users);
    tools_.disarmCutOff(tool);

    expectTheNextStartPutsBack(desktop, users, "next-" + desktop);
  });
}

// Something other than a file at the record: it is named in the log and read as no record, and
// neither the calls nor a stop signal wait on it.
TEST_F(HostWithCore, AFifoOrALinkAtTheRecordHoldsNeitherTheCallsNorTheExit) {
  const fs::path record = supportFolder() / "leftovers";
  const std::function<void()> plant[] = {
      [&] { ASSERT_EQ(mkfifo(record.c_str(), 0600), 0); },
      [&] { fs::create_symlink("/dev/zero", record); },
  };
  for (const auto& place : plant) {
    fs::remove(record);
    place();
    const std::string tag = fs::is_fifo(fs::symlink_status(record)) ? "fifo" : "link";
    for (const char* name : {"answers", "commands"}) fs::remove(host.file(name));
    pid_t pid = host.start(tag);
    ASSERT_TRUE(started(tag)) << host.err(tag);
    ASSERT_EQ(connect(), connected()) << tag << "\n" << host.out(tag) << host.err(tag);
    EXPECT_EQ(mode(), "'manual'\n") << tag;
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 30), 0) << tag << "\n" << host.err(tag);
    EXPECT_EQ(mode(), "'none'\n") << tag;
    EXPECT_FALSE(listening(http)) << tag;
    EXPECT_TRUE(lockIsFree()) << tag;
    EXPECT_NE(host.err(tag).find("Leftover record not read: " + record.string()), std::string::npos)
        << tag << "\n"
        << host.err(tag);
  }
}

// The record cannot be written (a folder, as a sudo run or a damaged disk leaves, stands where
// its copy is made): the connect is refused with the path and the reason, and the desktop is
// not touched. A link at that name is ours to remove: the connect then works, and the file
// the link led to is left as it was.
TEST_F(HostOnAnOfficeDesktop, ARecordThatCannotBeWrittenRefusesTheConnectAndALinkIsReplaced) {
  const fs::path copy = supportFolder() / "leftovers.new";
  const fs::path victim = host.home() / "victim";
  onEachDesktop([&](const std::string& desktop, const std::string&, const std::string& users) {
    fs::create_directories(copy / "inside");
    for (const char* name : {"answers", "commands"}) fs::remove(host.file(name));
    const std::string tag = "folder-" + desktop;
    pid_t pid = host.start(tag);
    ASSERT_TRUE(started(tag)) << host.err(tag);
    const std::string refused = connect();
    EXPECT_EQ(refused.rfind("startProxy\tsuccess=false", 0), 0u) << refused;
    EXPECT_NE(refused.find(copy.string() + ": " + std::strerror(EISDIR)), std::string::npos)
        << refused;
    EXPECT_EQ(setting(desktop), users) << desktop << ": untouched";
    EXPECT_FALSE(listening(http)) << desktop << ": no core without a desktop pointing at it";
    fs::remove_all(copy);

    std::ofstream(victim) << "mine\n";
    fs::create_symlink(victim, copy);
    ASSERT_EQ(connect(), connected()) << desktop << "\n" << host.err(tag);
    EXPECT_NE(setting(desktop), users);
    EXPECT_EQ(readFile(victim), "mine\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy))) << "renamed into the record";
    EXPECT_EQ(host.call("stopProxy"), "stopProxy\ttrue");
    EXPECT_EQ(setting(desktop), users) << desktop;
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0);
  });
}

// A host killed while a desktop tool of its set is still under way (a gsettings that stalls for
// up to a minute, then writes): the next start stops that tool before it puts the desktop
// back, so no late write lands after the put-back.
TEST_F(HostWithCore, ADesktopToolAKilledHostLeftRunningIsStoppedBeforeThePutBack) {
  const fs::path stall = host.file("stall"), stalled = host.file("stalled");
  fs::remove(fs::path(tools_.folder()) / "gsettings");
  tools_.addWrapper("gsettings", "/bin/sh -c 'case \"$*\" in *\"mode manual\"*) [ -f \"" +
                                     stall.string() + "\" ] && echo $$ > \"" + stalled.string() +
                                     "\" && i=0 && while [ $i -lt 600 ]; do /bin/sleep 0.1; "
                                     "i=$((i+1)); done;; esac; "
                                     "exec /usr/bin/gsettings \"$@\"' gsettings");
  const auto setting = [] {
    return host_test::runAndRead(
        {"/usr/bin/gsettings", "list-recursively", "org.gnome.system.proxy.http"}) + mode();
  };
  const std::string users = setting();
  std::ofstream(stall) << "";
  pid_t killed = host.start("killed");
  ASSERT_TRUE(started("killed")) << host.err("killed");
  std::ofstream(host.file("commands"), std::ios::app) << connectLine() << "\n";
  ASSERT_TRUE(waitFor([&] { return !readFile(stalled).empty(); }, 30)) << host.err("killed");
  const pid_t tool = std::atoi(readFile(stalled).c_str());
  kill(killed, SIGKILL);
  waitpid(killed, nullptr, 0);
  fs::remove(stall);

  for (const char* name : {"answers", "commands"}) fs::remove(host.file(name));
  pid_t next = host.start("next");
  ASSERT_TRUE(started("next")) << host.err("next");
  EXPECT_TRUE(waitFor([&] { return setting() == users; }, 10)) << setting();
  // Gone either way: stopped, or ended after its late write.
  EXPECT_TRUE(waitFor([&] { return kill(tool, 0) != 0; }, 30));
  EXPECT_EQ(setting(), users) << "no write of the killed host's landed after the put-back\n"
                              << host.out("next");
  EXPECT_NE(host.out("next").find("Stopping leftover process with PID: " + std::to_string(tool)),
            std::string::npos)
      << host.out("next");
  ASSERT_TRUE(waitFor([&] { return closeWindowOf(next); }));
  EXPECT_EQ(waitExit(next), 0);
  EXPECT_EQ(setting(), users);
}

// The exit runs no desktop tool when nothing was set, and waits for one that hangs no longer
// than its bound; the desktop it could not put back is the next start's.
TEST_F(HostWithCore, TheExitWaitsForNoToolItNeedsNotAndForAHangingOneOnlyWithinItsBound) {
  const fs::path hang = host.file("hang"), hung = host.file("hung");
  // Never write through the link to the real gsettings.
  fs::remove(fs::path(tools_.folder()) / "gsettings");
  tools_.addWrapper("gsettings", "/bin/sh -c '[ -f \"" + hang.string() +
                                     "\" ] && echo \"$*\" >> \"" + hung.string() +
                                     "\" && exec /bin/sleep 30; "
                                     "exec /usr/bin/gsettings \"$@\"' gsettings");
  std::ofstream(hang) << "";
  pid_t idle = host.start("idle");
  ASSERT_TRUE(started("idle")) << host.err("idle");
  // The panel's opening and the app's exit ask for a stop and a reset all the same.
  EXPECT_EQ(host.call("checkResetProxyConfig"), "checkResetProxyConfig\ttrue");
  EXPECT_EQ(host.call("stopProxy"), "stopProxy\ttrue");
  kill(idle, SIGTERM);
  EXPECT_EQ(waitExit(idle, 10), 0) << host.err("idle");
  // Told by what ran rather than by the time it took, which a loaded machine stretches.
  EXPECT_FALSE(fs::exists(hung)) << "nothing was set, yet the exit ran: " << readFile(hung);

  fs::remove(hang);
  for (const char* name : {"answers", "commands"}) fs::remove(host.file(name));
  pid_t connectedHost = host.start("connected");
  ASSERT_TRUE(started("connected")) << host.err("connected");
  ASSERT_EQ(connect(), connected()) << host.out("connected") << host.err("connected");
  EXPECT_EQ(mode(), "'manual'\n");
  std::ofstream(hang) << "";
  const auto begun = std::chrono::steady_clock::now();
  kill(connectedHost, SIGTERM);
  EXPECT_EQ(waitExit(connectedHost, 20), 0) << host.err("connected");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(8))
      << "the exit waits for the desktop within its bound";
  EXPECT_FALSE(listening(http)) << "the core is stopped all the same";
  EXPECT_EQ(mode(), "'manual'\n");

  fs::remove(hang);
  for (const char* name : {"answers", "commands"}) fs::remove(host.file(name));
  pid_t next = host.start("next");
  ASSERT_TRUE(started("next")) << host.err("next");
  EXPECT_TRUE(waitFor([&] { return mode() == "'none'\n"; }, 10)) << host.out("next");
  ASSERT_TRUE(waitFor([&] { return closeWindowOf(next); }));
  EXPECT_EQ(waitExit(next), 0);
}

// On a desktop other than GNOME and KDE a connect writes the environment scripts in the home
// folder. Only a set of this host's, or one a killed host left on record, has the reset script
// run: by the exit within its bound, or by the next start.
class HostOnAnotherDesktop : public HostWithCore {
 protected:
  HostOnAnotherDesktop() : xfce_("XDG_CURRENT_DESKTOP", "XFCE") {}
  // A reset script that notes each run in runs() and takes `seconds` before it ends.
  void plantResetScript(int seconds) const {
    const fs::path script = host.home() / ".corvel_proxy_reset.sh";
    std::ofstream(script) << "#!/bin/sh\necho start >> '" << ran().string() << "'\n"
                          << (seconds ? "/bin/sleep " + std::to_string(seconds) + "\n" : "")
                          << "echo end >> '" << ran().string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  std::string runs() const { return readFile(ran()); }
  fs::path ran() const { return host.file("reset-runs"); }
  void freshCalls() const {
    for (const char* name : {"answers", "commands"}) fs::remove(host.file(name));
  }

 private:
  ScopedEnv xfce_;
};

TEST_F(HostOnAnotherDesktop, OnlyASetOfOursRunsTheResetScriptAndTheExitWaitsForItWithinItsBound) {
  // A script of an earlier run: a host that set nothing leaves it alone.
  plantResetScript(0);
  pid_t idle = host.start("idle");
  ASSERT_TRUE(started("idle")) << host.err("idle");
  kill(idle, SIGTERM);
  EXPECT_EQ(waitExit(idle), 0) << host.err("idle");
  EXPECT_EQ(runs(), "") << "nothing was set";

  // A script that outlasts the exit's bound of 3 s, though not a tool's own limit of 5 s.
  pid_t set = host.start("set");
  ASSERT_TRUE(started("set")) << host.err("set");
  ASSERT_EQ(connect(), connected()) << host.out("set") << host.err("set");
  EXPECT_NE(readFile(host.home() / ".corvel_proxy_env.sh")
                .find("export http_proxy=http://127.0.0.1:" + std::to_string(http) + "\n"),
            std::string::npos);
  plantResetScript(4);
  kill(set, SIGTERM);
  EXPECT_EQ(waitExit(set), 0) << host.err("set");
  EXPECT_EQ(runs(), "start\n") << "run once, and stopped at the exit's bound";
  EXPECT_FALSE(listening(http));

  // A host killed while connected leaves its set on record: the next start runs the reset
  // script, and its own exit has nothing left to reset.
  fs::remove(ran());
  freshCalls();
  pid_t killed = host.start("killed");
  ASSERT_TRUE(started("killed")) << host.err("killed");
  ASSERT_EQ(connect(), connected()) << host.out("killed") << host.err("killed");
  plantResetScript(0);
  kill(killed, SIGKILL);
  waitpid(killed, nullptr, 0);
  EXPECT_EQ(runs(), "");
  freshCalls();
  pid_t next = host.start("next");
  ASSERT_TRUE(started("next")) << host.err("next");
  EXPECT_TRUE(waitFor([&] { return runs() == "start\nend\n"; }, 10)) << host.out("next");
  kill(next, SIGTERM);
  EXPECT_EQ(waitExit(next), 0) << host.err("next");
  EXPECT_EQ(runs(), "start\nend\n") << host.out("next");
}

// --- The application inside the test process ---

struct Observed {
  bool inspected = false;
  std::string title;
  bool hasHeaderBar = false;
  std::string headerTitle;
  bool headerCloseButton = false;
  int width = 0, height = 0;
  GtkWindowPosition position = GTK_WIN_POS_NONE;
  std::vector<std::string> entryArguments;
  std::vector<std::string> plugins;
};

Observed observed;

gboolean inspectWindow(gpointer application) {
  static int attempts = 0;
  GList* windows = gtk_application_get_windows(GTK_APPLICATION(application));
  if (!windows) {
    if (++attempts < 200) return G_SOURCE_CONTINUE;
    g_application_quit(G_APPLICATION(application));
    return G_SOURCE_REMOVE;
  }
  GtkWindow* window = GTK_WINDOW(windows->data);
  GtkWindowPosition position;
  g_object_get(window, "window-position", &position, nullptr);
  // The centring happens from an idle callback after the window was shown.
  if (position != GTK_WIN_POS_CENTER && ++attempts < 200) return G_SOURCE_CONTINUE;

  observed.inspected = true;
  observed.position = position;
  if (const char* title = gtk_window_get_title(window)) observed.title = title;
  if (GtkWidget* titlebar = gtk_window_get_titlebar(window);
      titlebar && GTK_IS_HEADER_BAR(titlebar)) {
    observed.hasHeaderBar = true;
    if (const char* t = gtk_header_bar_get_title(GTK_HEADER_BAR(titlebar)))
      observed.headerTitle = t;
    observed.headerCloseButton = gtk_header_bar_get_show_close_button(GTK_HEADER_BAR(titlebar));
  }
  gtk_window_get_default_size(window, &observed.width, &observed.height);
  auto* view =
      static_cast<embedding::View*>(g_object_get_data(G_OBJECT(window), kMyApplicationViewKey));
  if (view) {
    observed.entryArguments = view->engine().project().entryArguments();
    for (const char* name : {embedding::kAppLinksRegistrar, embedding::kScreenRegistrar,
                             embedding::kTrayRegistrar, embedding::kUrlLauncherRegistrar,
                             embedding::kWindowManagerRegistrar, "CorvelProxyPlugin"}) {
      if (view->registry().hasPlugin(name)) observed.plugins.push_back(name);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

int runApplication(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  MyApplication* application = my_application_new();
  g_timeout_add(20, inspectWindow, application);
  testing::internal::CaptureStdout();
  int status =
      g_application_run(G_APPLICATION(application), static_cast<int>(argv.size() - 1), argv.data());
  testing::internal::GetCapturedStdout();
  g_object_unref(application);
  return status;
}

class InProcessApplication : public ::testing::Test {
 protected:
  InProcessApplication()
      : desktop_("XDG_CURRENT_DESKTOP", "XFCE"),
        home_("HOME", home.path().string()),
        backend_("GDK_BACKEND", "x11") {}
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the Xvfb display of scripts/test";
  }
  TempDir home;

 private:
  ScopedEnv desktop_, home_, backend_;
};

TEST_F(InProcessApplication, PlainTitleUnderAnotherWindowManagerAndEverythingRegistered) {
  EXPECT_EQ(runApplication({"corvelo", "a", "b"}), 0);
  ASSERT_TRUE(observed.inspected);
  EXPECT_EQ(g_get_prgname(), std::string("com.corvelo.corvelo"));
  EXPECT_FALSE(observed.hasHeaderBar);
  EXPECT_EQ(observed.title, "Corvelo");
  EXPECT_EQ(observed.width, 988);
  EXPECT_EQ(observed.height, 788);
  EXPECT_EQ(observed.position, GTK_WIN_POS_CENTER);
  EXPECT_EQ(observed.entryArguments, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(observed.plugins,
            (std::vector<std::string>{embedding::kAppLinksRegistrar, embedding::kScreenRegistrar,
                                      embedding::kTrayRegistrar, embedding::kUrlLauncherRegistrar,
                                      embedding::kWindowManagerRegistrar, "CorvelProxyPlugin"}));
  // Shutdown released the lock and kept its file.
  EXPECT_TRUE(lockIsFree());
}

TEST_F(InProcessApplication, HeaderBarUnderGnomeShellAndNoArguments) {
  FakeWindowManagerName shell("GNOME Shell");
  EXPECT_EQ(runApplication({"corvelo"}), 0);
  ASSERT_TRUE(observed.inspected);
  EXPECT_TRUE(observed.hasHeaderBar);
  EXPECT_EQ(observed.headerTitle, "Corvelo");
  EXPECT_TRUE(observed.headerCloseButton);
  EXPECT_TRUE(observed.entryArguments.empty());
  EXPECT_TRUE(lockIsFree());
}

}  // namespace
