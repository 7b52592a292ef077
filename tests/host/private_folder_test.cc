#include "runner/private_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

TEST(PrivateFolder, OnlyAFolderOfThisUsersAloneIsTaken) {
  TempDir base;
  fs::create_directories(base / "mine");
  fs::create_directories(base / "group-writable");
  fs::permissions(base / "group-writable", fs::perms(0775));
  const bool foreign = host_test::mayGiveFilesAway();
  if (foreign) {
    fs::create_directories(base / "foreign");
    ASSERT_EQ(chown((base / "foreign").c_str(), 65534, 65534), 0);
  }
  fs::create_directory_symlink(base / "mine", base / "link");
  std::ofstream(base / "file") << "x";
  struct Case {
    const char* name;
    bool taken;
  } cases[] = {{"mine", true},     {"group-writable", false}, {"foreign", false},
               {"link", false},    {"file", false},           {"missing", true}};
  for (const auto& c : cases) {
    if (!foreign && std::string(c.name) == "foreign") continue;
    EXPECT_EQ(private_folder::ensure((base / c.name).string()), c.taken) << c.name;
  }
  EXPECT_EQ(modeOf(base / "missing"), 0700u) << "made for the user alone";
  EXPECT_FALSE(private_folder::ensure((base / "none" / "deeper").string()));
  EXPECT_FALSE(private_folder::isPrivate("/tmp"));
  if (!foreign) GTEST_SKIP() << host_test::kNeedsRoot;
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
    EXPECT_TRUE(private_folder::isPrivate(byUid));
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
  EXPECT_TRUE(private_folder::isPrivate(folder));
}

TEST(PrivateFolder, FilesAreNeverWrittenThroughALink) {
  TempDir base;
  std::ofstream(base / "target") << "keep";
  fs::create_symlink(base / "target", base / "log");
  EXPECT_EQ(private_folder::openForWriting((base / "log").string(), O_APPEND, 0644), -1);
  EXPECT_EQ(host_test::readFile(base / "target"), "keep");
  int fd = private_folder::openForWriting((base / "new").string(), O_APPEND, 0600);
  ASSERT_NE(fd, -1);
  close(fd);
  EXPECT_EQ(modeOf(base / "new"), 0600u);
}

TEST(PrivateFolder, FoldersAndLogsLeftReadableByOthersAreNarrowed) {
  TempDir base;
  fs::create_directories(base / "logs");
  fs::permissions(base / "logs", fs::perms(0755));
  std::ofstream(base / "logs" / "proxy.log") << "old line\n";
  fs::permissions(base / "logs" / "proxy.log", fs::perms(0644));
  ASSERT_TRUE(private_folder::ensure((base / "logs").string()));
  EXPECT_EQ(modeOf(base / "logs"), 0700u);
  int fd = private_folder::openForWriting((base / "logs" / "proxy.log").string(), O_APPEND, 0600);
  ASSERT_NE(fd, -1);
  close(fd);
  EXPECT_EQ(modeOf(base / "logs" / "proxy.log"), 0600u);
  EXPECT_EQ(host_test::readFile(base / "logs" / "proxy.log"), "old line\n") << "appended to, kept";
}

}  // namespace
