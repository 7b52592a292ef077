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

#include "fixtures/keyring_session.h"
#include "fixtures/temp_dir.h"
#include "lib/core/async/run_until_done.h"
#include "lib/core/secret_store.h"
#include "lib/services/backend/session_store.h"
#include "secret_store_contract.h"
#include "corvelo_test_programs.h"

namespace corvelo {
namespace {

using Status = SecretStore::Status;

TEST(MemorySecretStore, KeepsTheContract) {
  MemorySecretStore store;
  EXPECT_EQ(testing::secretStoreContractFailures(store), std::vector<std::string>{});
  store.setAsksFirst(true);
  EXPECT_EQ(testing::quietStoreFailures(store), std::vector<std::string>{});
  EXPECT_EQ(store.timesAsked(), 0);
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

  // A desktop that would first ask for a keyring: the session stays in its file, unasked.
  secrets.setAvailable(true);
  secrets.setAsksFirst(true);
  EXPECT_EQ(runUntilDone(sessions.load()), "fallback");
  EXPECT_EQ(secrets.timesAsked(), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "session.json"));

  // The secret store works again: the session moves into it and the file goes.
  secrets.setAsksFirst(false);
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

// In a child process, so that the end of the private bus cannot end this one: the rest of
// the test binary runs on after it.
TEST(LibsecretStore, KeepsTheContractWithARealKeyring) {
  testing::KeyringSession session;
  if (!session.started()) GTEST_SKIP() << "gnome-keyring-daemon could not be started";
  auto run = session.run(std::string(ACCOUNTS_KEYRING_CHILD));
  if (run.status == 77) GTEST_SKIP() << "the keyring did not come up";
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");
}

// A desktop where no keyring was ever made: storing there would ask for a new keyring's
// password, which a store without asking must not bring up.
TEST(LibsecretStore, StoresWithoutAskingNothingWhereNoKeyringExists) {
  testing::KeyringSession session(false);
  if (!session.started()) GTEST_SKIP() << "gnome-keyring-daemon could not be started";
  auto run = session.run(std::string(ACCOUNTS_KEYRING_CHILD), {"--no-login-keyring"});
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
