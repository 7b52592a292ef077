#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "fixtures/temp_dir.h"
#include "lib/core/async/run_until_done.h"
#include "lib/core/secret_store.h"
#include "lib/services/backend/session_store.h"

namespace corvelo {
namespace {

using Status = SecretStore::Status;

// The contract every secret store keeps, run on the memory one here and on libsecret below.
void checkContract(SecretStore& store) {
  auto missing = runUntilDone(store.lookup("corvelo-test-key"));
  EXPECT_EQ(missing.status, Status::NotFound);
  EXPECT_TRUE(runUntilDone(store.store("corvelo-test-key", "Corvelo test", "s3cret ü")));
  auto found = runUntilDone(store.lookup("corvelo-test-key"));
  EXPECT_EQ(found.status, Status::Found);
  EXPECT_EQ(found.secret, "s3cret ü");
  EXPECT_TRUE(runUntilDone(store.store("corvelo-test-key", "Corvelo test", "second")));
  EXPECT_EQ(runUntilDone(store.lookup("corvelo-test-key")).secret, "second");
  EXPECT_EQ(runUntilDone(store.lookup("corvelo-other-key")).status, Status::NotFound);
  EXPECT_TRUE(runUntilDone(store.remove("corvelo-test-key")));
  EXPECT_EQ(runUntilDone(store.lookup("corvelo-test-key")).status, Status::NotFound);
  EXPECT_TRUE(runUntilDone(store.remove("corvelo-test-key")));  // removing nothing is fine
}

TEST(MemorySecretStore, KeepsTheContract) {
  MemorySecretStore store;
  checkContract(store);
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
// nothing else is activated on it.
class KeyringSession {
 public:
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
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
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

 private:
  // Forks and runs argv with stdin from `input` (when given) and stdout into a pipe whose read
  // end is returned through `out` (when asked). The child dies with this test process, also
  // when the test crashes, so no daemon outlives it.
  static pid_t start(std::vector<std::string> args, const std::string* input, int* out) {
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
  pid_t busPid_ = -1;
  pid_t keyringPid_ = -1;
};

TEST(LibsecretStore, KeepsTheContractWithARealKeyring) {
  KeyringSession session;
  if (!session.started()) GTEST_SKIP() << "gnome-keyring-daemon could not be started";
  LibsecretStore store;
  // The daemon takes its name on the bus shortly after it starts; until then the store is
  // unavailable. Bounded: at most 50 tries, 100 ms apart.
  SecretStore::Lookup first;
  for (int i = 0; i < 50; ++i) {
    first = runUntilDone(store.lookup("corvelo-test-key"));
    if (first.status != Status::Unavailable) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (first.status == Status::Unavailable) GTEST_SKIP() << "the keyring did not come up";
  checkContract(store);
}

TEST(LibsecretStore, NoSecretServiceMeansUnavailable) {
  testing::TempDir dir;
  // A session bus address where no bus listens: every call fails.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  LibsecretStore store;
  EXPECT_EQ(runUntilDone(store.lookup("k")).status, Status::Unavailable);
  EXPECT_FALSE(runUntilDone(store.store("k", "l", "s")));
}

}  // namespace
}  // namespace corvelo
