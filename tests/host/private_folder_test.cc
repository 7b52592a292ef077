#include "runner/private_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/private_files.h"
#include "fixtures/temp_dir.h"
#include "host_test_support.h"
#include "runner/corvel_log_folder.h"

using corvelo::testing::TempDir;
using host_test::ScopedEnv;
namespace fs = std::filesystem;

namespace {

unsigned modeOf(const fs::path& path) {
  struct stat info;
  lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(PrivateFolder, TheRuntimeFolderIsInXdgRuntimeDirWhenThatIsPrivateElseInTmpByUid) {
  TempDir runtime;
  {
    ScopedEnv variable("XDG_RUNTIME_DIR", runtime.path().string());
    EXPECT_EQ(private_folder::runtimeFolder(), (runtime / "corvelo").string());
  }
  fs::permissions(runtime.path(), fs::perms(0777));
  const std::string byUid = "/tmp/corvelo-" + std::to_string(geteuid());
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(runtime.path().string()), std::optional<std::string>()}) {
    ScopedEnv variable("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(private_folder::runtimeFolder(), byUid);
    EXPECT_TRUE(private_files::isPrivateFolder(byUid));
  }
}

TEST(PrivateFolder, TheLogFolderFallsBackWhenThePreferredOneIsNotTheUsersAlone) {
  TempDir runtime;
  ScopedEnv variable("XDG_RUNTIME_DIR", runtime.path().string());
  TempDir base;
  fs::create_directories(base / "elsewhere");
  fs::create_directory_symlink(base / "elsewhere", base / "logs-link");
  EXPECT_EQ(private_folder::choose((base / "logs-link").string(), "logs"),
            (runtime / "corvelo" / "logs").string());
  EXPECT_EQ(private_folder::choose((base / "logs").string(), "logs"), (base / "logs").string());
  // The default log folder is one of the two, and always the user's alone.
  setCorvelLogFolder("");
  const std::string folder = corvelLogFolder();
  EXPECT_TRUE(folder == "/tmp/corvel_logs" || folder == (runtime / "corvelo" / "logs").string())
      << folder;
  EXPECT_TRUE(private_files::isPrivateFolder(folder));
}

// With no private XDG_RUNTIME_DIR, a folder of the expected name in /tmp that another user
// made first (or that is open to others, or a link) is not used: the folder goes to the user's
// cache folder, which nobody else can take.
TEST(PrivateFolder, ARuntimeFolderInTmpThatIsNotOursIsNotUsed) {
  const std::string name = "corvelo-" + std::to_string(geteuid());
  const bool foreign = host_test::mayGiveFilesAway();
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> take;
  } cases[] = {
      {"another user's",
       [](const fs::path& folder) {
         fs::create_directory(folder);
         ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
       }},
      {"open to all",
       [](const fs::path& folder) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms(0777));
       }},
      {"a link",
       [](const fs::path& folder) {
         fs::create_directory(folder.string() + ".planted");
         fs::create_directory_symlink(folder.string() + ".planted", folder);
       }},
      {"a file", [](const fs::path& folder) { std::ofstream(folder) << "x"; }},
  };
  for (const auto& c : cases) {
    if (!foreign && std::string(c.name) == "another user's") continue;
    SCOPED_TRACE(c.name);
    TempDir tmp, cache;
    c.take(tmp / name);
    const std::string chosen =
        private_folder::runtimeFolderIn(nullptr, tmp.path().string(), (cache / ".cache").string());
    EXPECT_EQ(chosen, (cache / ".cache" / "corvelo-runtime").string());
    EXPECT_TRUE(private_files::isPrivateFolder(chosen));
    EXPECT_EQ(modeOf(chosen), 0700u);
  }
  // Ours in /tmp is still the one used, and without any cache folder nothing is chosen.
  TempDir tmp;
  EXPECT_EQ(private_folder::runtimeFolderIn("", tmp.path().string(), ""), (tmp / name).string());
  fs::permissions(tmp / name, fs::perms(0777));
  EXPECT_EQ(private_folder::runtimeFolderIn("", tmp.path().string(), ""), "");
  if (!foreign) GTEST_SKIP() << host_test::kNeedsRoot;
}

}  // namespace

// The support folder (the lock's and the record's, beside the notebooks) is the user's in
// every session: from XDG_DATA_HOME when absolute, else in the home folder, made 0700 when
// missing.
TEST(PrivateFolder, TheSupportFolderFollowsTheXdgRulesAndIsMadePrivate) {
  TempDir dir;
  ScopedEnv home("HOME", (dir / "home").string());
  for (const char* value : {"absolute", "relative/folder", ""}) {
    const std::string given =
        std::string(value) == "absolute" ? (dir / "data").string() : std::string(value);
    ScopedEnv variable("XDG_DATA_HOME", given);
    const std::string base =
        std::string(value) == "absolute" ? given : (dir / "home" / ".local/share").string();
    const std::string folder = private_folder::supportFolder();
    EXPECT_EQ(folder, base + "/com.corvelo.corvelo") << "XDG_DATA_HOME=" << value;
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
}
