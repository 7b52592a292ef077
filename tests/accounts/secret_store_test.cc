#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/temp_dir.h"
#include "lib/core/async/run_until_done.h"
#include "lib/core/secret_store.h"
#include "lib/services/backend/session_store.h"
#include "secret_store_contract.h"

namespace corvelo {
namespace {

using Status = SecretStore::Status;

TEST(MemorySecretStore, KeepsTheContract) {
  MemorySecretStore store;
  EXPECT_EQ(testing::secretStoreContractFailures(store), std::vector<std::string>{});
}

TEST(MemorySecretStore, UnavailableRefusesEverything) {
  MemorySecretStore store;
  store.setAvailable(false);
  EXPECT_EQ(runUntilDone(store.lookup("k")).status, Status::Unavailable);
  EXPECT_FALSE(runUntilDone(store.store("k", "l", "s")));
  EXPECT_FALSE(runUntilDone(store.remove("k")));
  EXPECT_EQ(store.size(), 0u);
}

TEST(SessionStore, UsesTheSecretStoreAndLeavesNoFile) {
  testing::TempDir dir;
  MemorySecretStore secrets;
  SessionStore sessions(secrets, dir / "session.json");
  runUntilDone(sessions.save("{\"token\":1}"));
  EXPECT_EQ(secrets.secret(SessionStore::kSecretKey), "{\"token\":1}");
  EXPECT_EQ(secrets.label(SessionStore::kSecretKey), SessionStore::kSecretLabel);
  EXPECT_FALSE(std::filesystem::exists(dir / "session.json"));
  EXPECT_EQ(runUntilDone(sessions.load()), "{\"token\":1}");
  runUntilDone(sessions.clear());
  EXPECT_FALSE(runUntilDone(sessions.load()));
}

TEST(SessionStore, FallsBackToAPrivateFileAndMovesBackLater) {
  testing::TempDir dir;
  MemorySecretStore secrets;
  secrets.setAvailable(false);
  SessionStore sessions(secrets, dir / "session.json");
  runUntilDone(sessions.save("fallback"));
  ASSERT_TRUE(std::filesystem::exists(dir / "session.json"));
  auto perms = std::filesystem::status(dir / "session.json").permissions();
  EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(runUntilDone(sessions.load()), "fallback");

  // The secret store works again: the session moves into it and the file goes.
  secrets.setAvailable(true);
  EXPECT_EQ(runUntilDone(sessions.load()), "fallback");
  EXPECT_EQ(secrets.secret(SessionStore::kSecretKey), "fallback");
  EXPECT_FALSE(std::filesystem::exists(dir / "session.json"));
}

TEST(SessionStore, AFailedSaveIsOneLineWithoutTheSecret) {
  testing::TempDir dir;
  dir.write("blocker", "a file where a folder should be");
  MemorySecretStore secrets;
  secrets.setAvailable(false);
  SessionStore sessions(secrets, dir / "blocker" / "session.json");
  ::testing::internal::CaptureStdout();
  runUntilDone(sessions.save("{\"refresh_token\":\"rt-very-secret\"}"));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.starts_with("Failed to save the session: ")) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_EQ(out.find("rt-very-secret"), std::string::npos);
  EXPECT_FALSE(runUntilDone(sessions.load()));
}

// A private session bus and a real gnome-keyring-daemon unlocked with a known password, both
// started by this test and stopped at its end. The bus has no service directories, so
// nothing else is activated on it. Only the processes started here see it: this process's
// own session connection is never pointed at a bus that goes away.
class KeyringSession {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  KeyringSession() {
    std::filesystem::create_directories(dir_ / "data");
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    dir_.write("bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir=" +
                   (dir_ / "run").string() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/></policy></busconfig>\n");
    std::string address = startBus();
    if (address.empty()) return;
    environment_ = {{"DBUS_SESSION_BUS_ADDRESS", address},
                    {"XDG_DATA_HOME", (dir_ / "data").string()},
                    {"XDG_RUNTIME_DIR", (dir_ / "run").string()}};
    const std::string password = "corvelo-test-password";
    keyringPid_ =
        start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
              &password, nullptr);
  }

  ~KeyringSession() {
    for (pid_t pid : {keyringPid_, busPid_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }

  bool started() const { return busPid_ > 0 && keyringPid_ > 0; }

  struct Run {
    int status = -1;  // the exit status; -1 when it did not exit normally
    std::string output;
  };
  // Runs a program on the private bus and waits for it.
  Run run(const std::string& program) const {
    int out = -1;
    pid_t pid = start({program}, nullptr, &out);
    Run result;
    if (pid <= 0) return result;
    char buffer[256];
    for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;) result.output.append(buffer, n);
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
  }

 private:
  // Forks and runs argv in the session's environment with stdin from `input` (when given) and
  // stdout into a pipe whose read end is returned through `out` (when asked). The child dies
  // with this test process, also when the test crashes, so no daemon outlives it.
  pid_t start(std::vector<std::string> args, const std::string* input, int* out) const {
    int in[2] = {-1, -1}, res[2] = {-1, -1};
    if (input && ::pipe(in) != 0) return -1;
    if (out && ::pipe(res) != 0) return -1;
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(input ? in[0] : devnull, 0);
      ::dup2(out ? res[1] : devnull, 1);
      ::dup2(devnull, 2);
      for (int fd : {in[0], in[1], res[0], res[1], devnull})
        if (fd > 2) ::close(fd);
      for (const auto& [name, value] : environment_) ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    if (input) {
      ::close(in[0]);
      if (pid > 0) (void)!::write(in[1], input->data(), input->size());
      ::close(in[1]);
    }
    if (out) {
      ::close(res[1]);
      *out = res[0];
    }
    return pid;
  }

  std::string startBus() {
    int out = -1;
    busPid_ = start({"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork",
                     "--print-address=1"},
                    nullptr, &out);
    if (busPid_ <= 0) return "";
    std::string address;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') address += c;
    ::close(out);
    return address;
  }

  testing::TempDir dir_;
  Environment environment_;
  pid_t busPid_ = -1;
  pid_t keyringPid_ = -1;
};

// In a child process, so that the end of the private bus cannot end this one: the rest of
// the test binary runs on after it.
TEST(LibsecretStore, KeepsTheContractWithARealKeyring) {
  KeyringSession session;
  if (!session.started()) GTEST_SKIP() << "gnome-keyring-daemon could not be started";
  auto run = session.run(std::string(CORVELO_TEST_BIN_DIR) + "/accounts_keyring_child");
  if (run.status == 77) GTEST_SKIP() << "the keyring did not come up";
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");
}

TEST(LibsecretStore, NoSecretServiceMeansUnavailable) {
  testing::TempDir dir;
  // A session bus address where no bus listens: every call fails.
  const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  LibsecretStore store;
  EXPECT_EQ(runUntilDone(store.lookup("k")).status, Status::Unavailable);
  EXPECT_FALSE(runUntilDone(store.store("k", "l", "s")));
  saved ? setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1)
        : unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace corvelo
