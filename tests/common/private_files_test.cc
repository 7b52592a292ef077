// The one helper for the user's private folders and files: modes are only ever narrowed, and
// no link at a name, whether there from the start or swapped in later, is followed.
#include "common/private_files.h"

#include <fcntl.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fixtures/scoped_umask.h"
#include "fixtures/temp_dir.h"

namespace {

using corvelo::testing::TempDir;
namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void makeFile(const fs::path& path, unsigned mode, const std::string& text = "x") {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms(mode));
}

using corvelo::testing::ScopedUmask;

// Only root can give a file away; elsewhere that case is left out.
bool mayGiveFilesAway() {
  return ::geteuid() == 0;
}

TEST(PrivateFiles, NarrowingOnlyEverTakesRightsAway) {
  TempDir base;
  struct Case {
    const char* name;
    bool folder;
    unsigned before;
    unsigned after;
  } cases[] = {
      {"readable file", false, 0644, 0600}, {"read-only file", false, 0400, 0400},
      {"group file", false, 0660, 0600},    {"executable file", false, 0755, 0600},
      {"private file", false, 0600, 0600},  {"nothing file", false, 0000, 0000},
      {"open folder", true, 0755, 0700},    {"read-only folder", true, 0500, 0500},
      {"private folder", true, 0700, 0700}, {"others' folder", true, 0707, 0700},
  };
  for (const auto& c : cases) {
    const fs::path path = base / c.name;
    if (c.folder) {
      fs::create_directory(path);
      fs::permissions(path, fs::perms(c.before));
    } else {
      makeFile(path, c.before);
    }
    EXPECT_EQ(private_files::narrow(path.string()), c.before != c.after) << c.name;
    EXPECT_EQ(modeOf(path), c.after) << c.name;
  }
  for (const auto& c : cases)
    if (c.folder) fs::permissions(base / c.name, fs::perms(0700));
}

TEST(PrivateFiles, ALinkSwappedInAfterTheOpenIsNotFollowed) {
  TempDir base;
  makeFile(base / "target", 0644, "someone else's");
  makeFile(base / "log", 0644, "ours");
  const int node = private_files::openNode((base / "log").string());
  ASSERT_GE(node, 0);
  // Between the look at the name and the change, the name is made to lead elsewhere.
  fs::rename(base / "log", base / "log.moved");
  fs::create_symlink(base / "target", base / "log");
  EXPECT_TRUE(private_files::narrowNode(node));
  ::close(node);
  EXPECT_EQ(modeOf(base / "log.moved"), 0600u) << "the file that was looked at";
  EXPECT_EQ(modeOf(base / "target"), 0644u) << "not what the link leads to";
  EXPECT_EQ(readFile(base / "target"), "someone else's");

  // A link that stands at the name from the start is left alone too, in a tree as well.
  EXPECT_FALSE(private_files::narrow((base / "log").string()));
  fs::create_directory(base / "outside");
  fs::permissions(base / "outside", fs::perms(0755));
  fs::create_directory(base / "tree");
  fs::create_directory_symlink(base / "outside", base / "tree" / "folder-link");
  fs::create_symlink(base / "target", base / "tree" / "file-link");
  private_files::narrowTree((base / "tree").string());
  EXPECT_EQ(modeOf(base / "outside"), 0755u);
  EXPECT_EQ(modeOf(base / "target"), 0644u);
}

// A folder the user linked to a folder of their own (a synced folder, the music they share
// with the family) is left as the user set it, and so is everything in it.
TEST(PrivateFiles, ATreeWhoseTopIsALinkIsNotWalked) {
  TempDir base;
  fs::create_directories(base / "Sync" / "Photos");
  fs::permissions(base / "Sync", fs::perms(0755));
  fs::permissions(base / "Sync" / "Photos", fs::perms(0755));
  makeFile(base / "Sync" / "Photos" / "holiday.jpg", 0644);
  makeFile(base / "Sync" / "notes.txt", 0664);
  fs::create_directory_symlink(base / "Sync", base / "support");
  EXPECT_EQ(private_files::narrowTree((base / "support").string()), 0);
  EXPECT_EQ(modeOf(base / "Sync"), 0755u);
  EXPECT_EQ(modeOf(base / "Sync" / "Photos"), 0755u);
  EXPECT_EQ(modeOf(base / "Sync" / "Photos" / "holiday.jpg"), 0644u);
  EXPECT_EQ(modeOf(base / "Sync" / "notes.txt"), 0664u);
  // The same folder named without the link is the app's own, and narrowed.
  EXPECT_EQ(private_files::narrowTree((base / "Sync").string()), 4);
}

TEST(PrivateFiles, OnlyAFolderOfThisUsersAloneIsTaken) {
  TempDir base;
  fs::create_directories(base / "mine");
  fs::create_directories(base / "group-writable");
  fs::permissions(base / "group-writable", fs::perms(0775));
  const bool foreign = mayGiveFilesAway();
  if (foreign) {
    fs::create_directories(base / "foreign");
    ASSERT_EQ(::chown((base / "foreign").c_str(), 65534, 65534), 0);
  }
  fs::create_directory_symlink(base / "mine", base / "link");
  std::ofstream(base / "file") << "x";
  struct Case {
    const char* name;
    bool taken;
  } cases[] = {{"mine", true},  {"group-writable", false}, {"foreign", false},
               {"link", false}, {"file", false},           {"missing", true}};
  for (const auto& c : cases) {
    if (!foreign && std::string(c.name) == "foreign") continue;
    EXPECT_EQ(private_files::ensurePrivateFolder((base / c.name).string()), c.taken) << c.name;
  }
  EXPECT_EQ(modeOf(base / "missing"), 0700u) << "made for the user alone";
  EXPECT_FALSE(private_files::ensurePrivateFolder((base / "none" / "deeper").string()));
  EXPECT_FALSE(private_files::isPrivateFolder("/tmp"));
  if (!foreign) GTEST_SKIP() << "the case of another user's folder needs root";
}

TEST(PrivateFiles, FoldersAreMadeForTheUserAloneWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    TempDir base;  // made first: under umask 0277 an ordinary user could not write into it
    ScopedUmask scoped(mask);
    EXPECT_EQ(private_files::makeFolders((base / "a" / "b" / "c").string()), 0);
    for (const char* folder : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(base / folder), 0700u);
    fs::permissions(base / "a" / "b", fs::perms(0500));
    EXPECT_EQ(private_files::makeFolders((base / "a" / "b").string()), 0);
    EXPECT_EQ(modeOf(base / "a" / "b"), 0500u) << "an existing folder is only narrowed";
    fs::permissions(base / "a" / "b", fs::perms(0700));
  }
  TempDir base;
  std::ofstream(base / "file") << "x";
  EXPECT_EQ(private_files::makeFolders((base / "file").string()), ENOTDIR);
  EXPECT_EQ(private_files::makeFolders((base / "file" / "inner").string()), ENOTDIR);
  // A folder the user keeps elsewhere behind a link is used as the user left it.
  fs::create_directory(base / "elsewhere");
  fs::permissions(base / "elsewhere", fs::perms(0755));
  fs::create_directory_symlink(base / "elsewhere", base / "linked");
  EXPECT_EQ(private_files::makeFolders((base / "linked").string()), 0);
  EXPECT_EQ(modeOf(base / "elsewhere"), 0755u);
}

TEST(PrivateFiles, FilesAreWrittenOnlyAsRegularFilesAtTheirOwnName) {
  TempDir base;
  makeFile(base / "target", 0644, "keep");
  fs::create_symlink(base / "target", base / "link");
  ASSERT_EQ(::mkfifo((base / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(private_files::openForWriting((base / "link").string(), O_APPEND, 0600), -1);
  EXPECT_EQ(private_files::openForWriting((base / "fifo").string(), O_APPEND, 0600), -1)
      << "refused at once, not waiting for a reader";
  EXPECT_EQ(readFile(base / "target"), "keep");
  EXPECT_EQ(modeOf(base / "target"), 0644u);

  {
    ScopedUmask scoped(0);
    ASSERT_TRUE(private_files::writeWholeFile((base / "new").string(), "text", 0600));
  }
  EXPECT_EQ(modeOf(base / "new"), 0600u);
  EXPECT_EQ(readFile(base / "new"), "text");

  makeFile(base / "old.log", 0644, "old line\n");
  int fd = private_files::openForWriting((base / "old.log").string(), O_APPEND, 0600);
  ASSERT_NE(fd, -1);
  ASSERT_EQ(::write(fd, "new\n", 4), 4);
  ::close(fd);
  EXPECT_EQ(modeOf(base / "old.log"), 0600u);
  EXPECT_EQ(readFile(base / "old.log"), "old line\nnew\n") << "appended to, kept";
  makeFile(base / "read-only", 0400, "left");
  fd = private_files::openForWriting((base / "read-only").string(), O_APPEND, 0600);
  if (fd >= 0) ::close(fd);  // root may open it; the mode is what the helper decides
  EXPECT_EQ(modeOf(base / "read-only"), 0400u) << "never widened";
}

}  // namespace

namespace {

// Every kind of thing that may stand where a file of ours is read: the read answers at once,
// holds nothing it refused, and never reads past its bound.
TEST(PrivateFiles, OnlyARegularFileIsReadAndNeverPastItsBound) {
  TempDir base;
  makeFile(base / "plain", 0600, "0123456789");
  fs::create_symlink(base / "plain", base / "link");
  fs::create_symlink("/dev/zero", base / "zero");
  ASSERT_EQ(::mkfifo((base / "fifo").c_str(), 0600), 0);
  fs::create_directory(base / "folder");
  struct Case {
    const char* name;
    private_files::ReadLimits limits;
    int error;
    const char* text;
  };
  const Case cases[] = {
      {"plain", {}, 0, "0123456789"},
      {"plain", {10, false}, 0, "0123456789"},
      {"plain", {9, false}, EFBIG, ""},
      {"plain", {4, false, true}, 0, "0123"},
      {"fifo", {4, false, true}, EINVAL, ""},
      {"link", {}, 0, "0123456789"},
      {"link", {1024, true}, ELOOP, ""},
      {"zero", {}, EINVAL, ""},
      {"fifo", {}, EINVAL, ""},
      {"folder", {}, EISDIR, ""},
      {"missing", {}, ENOENT, ""},
  };
  for (const Case& c : cases) {
    std::string text = "stale";
    EXPECT_EQ(private_files::readRegularFile((base / c.name).string(), text, c.limits), c.error)
        << c.name << " bound " << c.limits.maxBytes;
    EXPECT_EQ(text, c.text) << c.name;
  }
  EXPECT_NE(private_files::describeReadFailure("/x/fifo", EINVAL).find("/x/fifo"),
            std::string::npos);
}

}  // namespace
