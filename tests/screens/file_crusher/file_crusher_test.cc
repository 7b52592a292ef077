#include "lib/screens/file_crusher/file_crusher_page_state.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/private_files.h"
#include "corvelo_build_paths.h"
#include "fixtures/as_ordinary_user.h"
#include "lib/controllers/translation_controller.h"
#include "lib/core/async/offload.h"
#include "lib/core/async/run_until_done.h"
#include "lib/core/async/scheduler.h"
#include "lib/core/async/task.h"
#include "lib/screens/file_crusher/shred_journal.h"
#include "lib/screens/file_crusher/shred_levels.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/asset_bundle.h"
#include "lib/utils/standard_folders.h"
#include "utils/settings_test_base.h"

namespace corvelo {
namespace {

namespace fs = std::filesystem;
using Kind = FileCrusherPageState::NoticeKind;

// The bytes a descriptor opened before the run still reaches after the file's name is gone.
std::string readAll(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  for (off_t at = 0; (n = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += n) bytes.append(buffer, n);
  return bytes;
}

// The run's notice: its heading, the summary, then each path not shredded on a line of its
// own, each once, in whatever order the folder listing gave them.
void expectFaults(const std::string& notice, const std::string& summary,
                  std::vector<std::string> faults) {
  std::vector<std::string> lines;
  std::stringstream text(notice);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 2u) << notice;
  EXPECT_EQ(lines[0], "Shredding finished");
  EXPECT_EQ(lines[1], summary);
  std::vector<std::string> named(lines.begin() + 2, lines.end());
  std::sort(named.begin(), named.end());
  std::sort(faults.begin(), faults.end());
  EXPECT_EQ(named, faults);
}

class FileCrusherTest : public testing::SettingsTestBase {
 protected:
  FileCrusherTest() {
    // The note of a run under way lives in the support folder: each test its own, so that a
    // test running beside this one in another process never writes this one's note.
    if (const char* data = std::getenv("XDG_DATA_HOME")) dataHomeBefore_ = data;
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    AssetBundle::setRootForTesting(fs::path(CORVELO_BIN_DIR) / "data");
    translations = std::make_shared<TranslationController>([] { return "en_US.UTF-8"; });
    AppTranslations::attach(translations);
    runUntilDone(translations->initTranslations());
  }
  ~FileCrusherTest() override {
    AppTranslations::attach(nullptr);
    AssetBundle::setRootForTesting({});
    if (dataHomeBefore_) setenv("XDG_DATA_HOME", dataHomeBefore_->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
  }
  std::optional<std::string> dataHomeBefore_;

  FileCrusherPageState makePage() {
    return FileCrusherPageState(
        {[this] {
           if (page) progressSeen.push_back(page->progress());
           if (onChange) onChange();
         },
         // The snackbar's two lines: its title and, under it, its message.
         [this](Kind kind, const std::string& title, const std::string& message) {
           notices.emplace_back(kind, message.empty() ? title : title + "\n" + message);
         },
         [this](const std::string& name) { events.push_back(name); },
         [this](const std::string& path) {
           if (beforeEachFile) beforeEachFile(path);
         }});
  }

  // Runs one shredding of the given paths at the given level on virtual time.
  void shred(const std::vector<std::string>& paths, const std::string& level) {
    FileCrusherPageState state = makePage();
    page = &state;
    state.chooseLevel(level);
    state.replaceSelection(paths);
    runUntilDone(state.startShredding());
    EXPECT_FALSE(state.isShredding());
    EXPECT_TRUE(state.selectedPaths().empty());
    page = nullptr;
  }

  std::string file(const std::string& name, size_t size, char byte = 's') {
    fs::create_directories((dir / name).parent_path());
    std::ofstream(dir / name) << std::string(size, byte);
    return (dir / name).string();
  }

  std::string bytesOf(const std::string& path) {
    std::stringstream bytes;
    bytes << std::ifstream(path).rdbuf();
    return bytes.str();
  }

  std::shared_ptr<TranslationController> translations;
  FileCrusherPageState* page = nullptr;
  std::function<void(const std::string&)> beforeEachFile;
  // Runs at each change the page reports (its progress while a file is written, say).
  std::function<void()> onChange;
  std::vector<double> progressSeen;
  std::vector<std::pair<Kind, std::string>> notices;
  std::vector<std::string> events;
};

TEST(ShredLevels, PassPatternsAndSteps) {
  auto sequence = [](const std::string& level) {
    std::string out;
    for (int p = 0; p < shred::findSecurityLevel(level)->passes; ++p) {
      auto byte = shred::passByte(level, p);
      out += byte ? (*byte == 0 ? "0" : *byte == 0xFF ? "F" : *byte == 0x55 ? "5" : "A") : "f";
    }
    return out;
  };
  EXPECT_EQ(sequence("low"), "f");
  EXPECT_EQ(sequence("medium"), "fff");
  EXPECT_EQ(sequence("high"), "fffffff");
  EXPECT_EQ(sequence("dod"), "0Ff0Ff0");
  EXPECT_EQ(sequence("gutmann"), "0F5Af0F5Af0F5Af0F5Af0F5Af0F5Af0F5Af");
  EXPECT_EQ(shred::findSecurityLevel("ultra"), nullptr);
  struct Case {
    int64_t length, chunks, step;
  } cases[] = {{1, 1, 1}, {1024, 1, 1}, {2049, 3, 1}, {102400, 100, 1}, {103424, 101, 11},
               {204800, 200, 20}};
  for (const auto& c : cases) {
    EXPECT_EQ(shred::chunkCount(c.length), c.chunks) << c.length;
    EXPECT_EQ(shred::progressStep(c.chunks), c.step) << c.length;
  }
  int64_t now = 0x1234;
  shred::Block fill = shred::makeFillBlock([&] { return now++; });
  EXPECT_EQ(fill[0], 0x34);
  EXPECT_EQ(fill[1], 0x35);
  EXPECT_EQ(FileCrusherPageState::percentText(0.4567), "45.7%");
}

// The old bytes are gone from the file's own blocks (read through a descriptor that outlives
// the name), links are never followed, special files and hard-linked files are named with the
// reason and go with their folder, and the summary says how many were shredded and how many
// failed.
TEST_F(FileCrusherTest, AFolderIsOverwrittenInPlaceAndThenRemoved) {
  VirtualTime time;
  std::string outside = file("outside/target.txt", 100, 't');
  std::string hardOutside = file("outside/hard.txt", 10, 'h');
  std::string secret = file("box/secret.txt", 3000);
  file("box/deep/er/nested.txt", 5000);
  file("box/empty.txt", 0);
  fs::create_symlink(outside, dir / "box/link.txt");
  fs::create_hard_link(hardOutside, dir / "box/hard.txt");
  ASSERT_EQ(::mkfifo((dir / "box/fifo").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = (dir / "box/sock").string();
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int kept = ::open(secret.c_str(), O_RDONLY);
  ASSERT_GE(kept, 0);

  shred({(dir / "box").string()}, "low");

  std::string after = readAll(kept);
  ::close(kept);
  ::close(sock);
  EXPECT_EQ(after.size(), 3072u);  // three whole blocks
  EXPECT_EQ(after.find('s'), std::string::npos);
  EXPECT_EQ(after.find_first_not_of(after[0]), std::string::npos) << "one fill byte throughout";
  EXPECT_FALSE(fs::exists(secret));
  EXPECT_FALSE(fs::exists(dir / "box/deep"));
  EXPECT_FALSE(fs::exists(dir / "box/empty.txt"));
  EXPECT_FALSE(fs::is_symlink(dir / "box/link.txt"));
  EXPECT_EQ(std::ifstream(outside).rdbuf() ? fs::file_size(outside) : 0, 100u);
  EXPECT_EQ(fs::file_size(hardOutside), 10u) << "a file with other names keeps its bytes";
  EXPECT_FALSE(fs::exists(dir / "box")) << "the folder goes with what could not be shredded";
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, Kind::Error);
  expectFaults(notices[0].second, "3 shredded, 3 could not be shredded.",
               {"box/hard.txt: has other names (hard links)", "box/fifo: not a regular file",
                "box/sock: not a regular file"});
  EXPECT_EQ(events, (std::vector<std::string>{"startShredding"}));
}

using testing::AsOrdinaryUser;
using testing::ownedByOrdinaryUser;

// The user's own read-only files (a checkout's objects are 0444) are made writable, overwritten
// and deleted, and their folder goes; what the user may not change is named with the reason.
TEST_F(FileCrusherTest, TheUsersReadOnlyFilesAreShreddedAsAnOrdinaryUser) {
  VirtualTime time;
  fs::permissions(dir.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // All in a folder of the user's, as in a home folder.
  std::string single = file("home/alone/readonly.txt", 1500);
  std::string object = file("home/checkout/objects/ab/cdef", 2500);
  std::string pack = file("home/checkout/pack.idx", 700);
  for (const std::string& path : {single, object, pack}) ::chmod(path.c_str(), 0444);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir / "home"))
    ownedByOrdinaryUser(entry.path());
  ownedByOrdinaryUser(dir / "home");
  int kept = ::open(object.c_str(), O_RDONLY);
  ASSERT_GE(kept, 0);
  {
    AsOrdinaryUser user;
    if (!user.ordinary()) GTEST_SKIP() << "cannot run as an ordinary user here";
    FileCrusherPageState state = makePage();
    page = &state;
    state.replaceSelection({single});
    runUntilDone(state.startShredding());
    state.replaceSelection({(dir / "home/checkout").string()});
    runUntilDone(state.startShredding());
    page = nullptr;
  }
  std::string after = readAll(kept);
  ::close(kept);
  EXPECT_EQ(after.size(), 3072u);
  EXPECT_EQ(after.find('s'), std::string::npos) << "overwritten, not only unlinked";
  EXPECT_FALSE(fs::exists(single));
  EXPECT_FALSE(fs::exists(dir / "home/checkout"));
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0],
            std::pair(Kind::Success,
                      std::string("Shredding finished\n1 shredded, 0 could not be shredded.")));
  EXPECT_EQ(notices[1],
            std::pair(Kind::Success,
                      std::string("Shredding finished\n2 shredded, 0 could not be shredded.")));
}

TEST_F(FileCrusherTest, WhatAnOrdinaryUserMayNotChangeIsNamedWithTheReason) {
  VirtualTime time;
  if (::geteuid() != 0) GTEST_SKIP() << "needs files of another user, made as root";
  fs::permissions(dir.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  std::string mine = file("shared/mine.txt", 100);
  std::string others = file("shared/others.txt", 100, 'o');       // root's, in the user's folder
  std::string locked = file("shared/locked/keep.txt", 100, 'k');  // root's, in root's folder
  for (const char* path : {"shared", "shared/mine.txt"}) ownedByOrdinaryUser(dir / path);
  std::string unmovable = file("rooted/readonly.txt", 100, 'r');  // the user's, in root's folder
  ::chmod(unmovable.c_str(), 0444);
  ownedByOrdinaryUser(unmovable);
  {
    AsOrdinaryUser user;
    ASSERT_TRUE(user.ordinary());
    FileCrusherPageState state = makePage();
    page = &state;
    state.replaceSelection({(dir / "shared").string()});
    runUntilDone(state.startShredding());
    state.replaceSelection({unmovable});
    runUntilDone(state.startShredding());
    page = nullptr;
  }
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_EQ(bytesOf(others), std::string(100, 'o')) << "not shredded, so not deleted either";
  EXPECT_EQ(fs::file_size(locked), 100u);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].first, Kind::Error);
  expectFaults(notices[0].second, "1 shredded, 2 could not be shredded.",
               {"shared/others.txt: no permission to change it",
                "shared/locked/keep.txt: its folder does not let it be deleted"});
  // A file its folder would keep is not overwritten at all: named, bytes and mode as they were.
  EXPECT_EQ(notices[1],
            std::pair(Kind::Error,
                      std::string("Shredding finished\n0 shredded, 1 could not be shredded.\n"
                                  "readonly.txt: its folder does not let it be deleted")));
  EXPECT_EQ(std::ifstream(unmovable).rdbuf() ? fs::file_size(unmovable) : 0, 100u);
  std::stringstream kept;
  kept << std::ifstream(unmovable).rdbuf();
  EXPECT_EQ(kept.str(), std::string(100, 'r'));
  struct stat info {};
  ASSERT_EQ(::stat(unmovable.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444u);
}

TEST_F(FileCrusherTest, TheLastPassOfEachLevelIsWhatTheBlocksHold) {
  for (auto [level, last] : {std::pair{"dod", 0x00}, std::pair{"gutmann", -1}, std::pair{"high", -1}}) {
    VirtualTime time;
    std::string path = file(std::string("f_") + level, 1500);
    int kept = ::open(path.c_str(), O_RDONLY);
    shred({path}, level);
    std::string after = readAll(kept);
    ::close(kept);
    ASSERT_EQ(after.size(), 2048u) << level;
    if (last >= 0)
      EXPECT_EQ(after, std::string(2048, static_cast<char>(last))) << level;
    else
      EXPECT_EQ(after.find('s'), std::string::npos) << level;
    EXPECT_FALSE(fs::exists(path));
  }
}

// Pauses, as the view's redraws see them: 10 ms after every step-th block, 100 ms after each
// pass when there are several, 200 ms before the delete.
TEST_F(FileCrusherTest, PausesAndProgressFollowTheBlocks) {
  struct Case {
    int64_t size;
    const char* level;
    int64_t millis;
  } cases[] = {{2049, "medium", 3 * (3 * 10 + 100) + 200},
               {200 * 1024, "low", 10 * 10 + 200},
               {1, "low", 10 + 200},
               {0, "gutmann", 0}};
  for (const auto& c : cases) {
    VirtualTime time;
    std::string path = file("timed", static_cast<size_t>(c.size));
    shred({path}, c.level);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(time.elapsed()).count(), c.millis)
        << c.size << " " << c.level;
    EXPECT_FALSE(fs::exists(path));
  }

  VirtualTime time;
  progressSeen.clear();
  std::string four = file("four", 4 * 1024);
  shred({four}, "medium");
  std::vector<double> withinPasses;
  for (int p = 0; p < 3; ++p)
    for (int c = 0; c < 4; ++c) withinPasses.push_back((p * 4 + c) / 12.0);
  // Each value once, however many redraws showed it.
  progressSeen.erase(std::unique(progressSeen.begin(), progressSeen.end()), progressSeen.end());
  auto at = std::search(progressSeen.begin(), progressSeen.end(), withinPasses.begin(), withinPasses.end());
  EXPECT_NE(at, progressSeen.end());
  EXPECT_EQ(progressSeen.back(), 1.0);

  progressSeen.clear();
  std::string a = file("a", 4 * 1024), b = file("b", 4 * 1024);
  shred({a, b}, "medium");
  EXPECT_NE(std::find(progressSeen.begin(), progressSeen.end(), 0.5), progressSeen.end());
  EXPECT_EQ(std::count_if(progressSeen.begin(), progressSeen.end(),
                          [](double p) { return p > 0 && p < 0.5; }),
            0)
      << "with several files the bar moves one file at a time";
}

// Another program that can write in the chosen tree swaps a folder for a link to the user's
// own files: before the run, while the run is under way, and for the folder of a chosen file.
// Nothing outside the choice is touched; what changed is named.
TEST_F(FileCrusherTest, AFolderSwappedForALinkLeadsNowhereOutsideTheChoice) {
  VirtualTime time;
  const std::string victim = file("victim/notes.txt", 3000, 'v');
  file("victim/later.txt", 3000, 'v');
  // The folder moves out of the chosen tree and a link to the victim takes its name.
  auto swapForLink = [this](const std::string& folder) {
    fs::rename(dir / folder, dir / (fs::path(folder).parent_path().string() + ".moved"));
    fs::create_directory_symlink(dir / "victim", dir / folder);
  };

  // Between the choice and the run: the folder chosen is not there to shred, and the notice
  // says so; the link stays with its folder.
  file("before/a.txt", 100);
  file("before/sub/notes.txt", 100);
  FileCrusherPageState state = makePage();
  page = &state;
  state.replaceSelection({(dir / "before").string()});
  runUntilDone(state.selectionTaken());
  swapForLink("before/sub");
  runUntilDone(state.startShredding());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, Kind::Error);
  expectFaults(notices[0].second, "1 shredded, 1 could not be shredded.",
               {"before/sub/notes.txt: changed since it was chosen",
                "before/sub: changed since it was chosen"});
  EXPECT_FALSE(fs::exists(dir / "before/a.txt"));
  EXPECT_TRUE(fs::is_symlink(dir / "before/sub"));
  EXPECT_EQ(bytesOf(dir / "before.moved" / "notes.txt"), std::string(100, 's'));

  // During the run: the folder listed is gone from its place when its files come up.
  notices.clear();
  file("during/a.txt", 100);
  file("during/sub/notes.txt", 100);
  file("during/sub/later.txt", 100);
  bool swapped = false;
  beforeEachFile = [&](const std::string& path) {
    if (!swapped && path.ends_with("/a.txt")) swapForLink("during/sub");
    swapped = true;
  };
  state.replaceSelection({(dir / "during").string()});
  runUntilDone(state.startShredding());
  ASSERT_EQ(notices.size(), 1u);
  expectFaults(notices[0].second, "1 shredded, 2 could not be shredded.",
               {"during/sub/notes.txt: changed since it was chosen",
                "during/sub/later.txt: changed since it was chosen",
                "during/sub: changed since it was chosen"});
  EXPECT_EQ(bytesOf(dir / "during.moved" / "notes.txt"), std::string(100, 's'))
      << "what was moved away is not reached either";
  EXPECT_TRUE(fs::is_symlink(dir / "during/sub")) << "what stands in its place is not the choice";

  // A chosen file whose folder is swapped after the listing.
  notices.clear();
  swapped = false;
  const std::string first = file("picked/first.txt", 100);
  const std::string inside = file("picked/sub/notes.txt", 100);
  beforeEachFile = [&](const std::string&) {
    if (!swapped) swapForLink("picked/sub");
    swapped = true;
  };
  state.replaceSelection({first, inside});
  runUntilDone(state.startShredding());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].second,
            "Shredding finished\n1 shredded, 1 could not be shredded.\n"
            "notes.txt: a link was put on its path since it was chosen; "
            "not shredded");
  beforeEachFile = nullptr;
  page = nullptr;

  EXPECT_EQ(bytesOf(victim), std::string(3000, 'v'));
  EXPECT_EQ(bytesOf(dir / "victim/later.txt"), std::string(3000, 'v'));
}

// The other user of a shared folder, while the confirmation is open, moves a folder on the
// way to the chosen one aside and puts a link to the user's own files in its place: the
// chosen path now leads there. Nothing there is touched, the chosen files are not shredded
// either, and the notice says why.
TEST_F(FileCrusherTest, ALinkPutOnTheWayAfterTheChoiceIsRefusedAndNamed) {
  struct Case {
    const char* chosen;
    const char* swapped;  // under "drop", swapped for a link to the same place under "keep"
    int files;
  } cases[] = {{"drop/sub/target", "drop/sub", 2},
               {"drop/sub/target", "drop", 2},
               {"drop/sub/target/notes.txt", "drop/sub", 1},
               {"drop/sub/target/notes.txt", "drop/sub/target", 1}};
  for (bool asUser : {false, true}) {
    for (const Case& c : cases) {
      VirtualTime time;
      notices.clear();
      const std::string what =
          std::string(c.chosen) + " / " + c.swapped + (asUser ? " as a user" : "");
      fs::remove_all(dir / "shared");
      fs::permissions(dir.path(),
                      fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
      for (const char* top : {"drop", "keep"})
        for (const char* name : {"/sub/target/notes.txt", "/sub/target/deep/more.txt"})
          file(std::string("shared/") + top + name, 2000, top[0]);
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir / "shared"))
        ownedByOrdinaryUser(entry.path());
      ownedByOrdinaryUser(dir / "shared");
      {
        std::optional<AsOrdinaryUser> user;
        if (asUser && !user.emplace().ordinary()) GTEST_SKIP() << "cannot run as an ordinary user";
        FileCrusherPageState state = makePage();
        state.replaceSelection({(dir / "shared" / c.chosen).string()});
        runUntilDone(state.selectionTaken());
        const fs::path swapped = dir / "shared" / c.swapped;
        const std::string under = std::string(c.swapped).substr(4);  // after "drop"
        fs::rename(swapped, swapped.string() + ".old");
        fs::create_directory_symlink(dir / "shared" / ("keep" + under), swapped);
        runUntilDone(state.startShredding());
      }
      for (const char* name : {"/sub/target/notes.txt", "/sub/target/deep/more.txt"})
        EXPECT_EQ(bytesOf(dir / "shared" / (std::string("keep") + name)), std::string(2000, 'k'))
            << what;
      ASSERT_EQ(notices.size(), 1u) << what;
      EXPECT_EQ(notices[0].first, Kind::Error) << what;
      EXPECT_EQ(notices[0].second,
                "Shredding finished\n0 shredded, " + std::to_string(c.files) +
                    " could not be shredded.\n" + fs::path(c.chosen).filename().string() +
                    ": a link was put on its path since it was chosen; not shredded")
          << what;
    }
  }
}

// A download or a sync client writes into the chosen folder while the run goes on, and a
// listed file is replaced by a new version: nothing of that is deleted, each is named, and
// the folders holding them stay.
TEST_F(FileCrusherTest, WhatComesInOrIsReplacedDuringTheRunStaysAndIsNamed) {
  VirtualTime time;
  file("box/a.txt", 100);
  file("box/b.txt", 100);
  file("box/sub/c.txt", 100);
  FileCrusherPageState state = makePage();
  state.replaceSelection({(dir / "box").string()});
  runUntilDone(state.selectionTaken());
  std::string first, replaced;
  beforeEachFile = [&](const std::string& path) {
    if (!first.empty()) return;
    // A folder's files come before its subfolders: the first is a.txt or b.txt.
    first = fs::path(path).filename().string();
    replaced = first == "a.txt" ? "box/b.txt" : "box/a.txt";
    std::ofstream(dir / "box/new.txt") << "new";
    std::ofstream(dir / "box/sub/later.txt") << "later";
    std::ofstream(dir / "box/version.part") << "version 2";
    fs::rename(dir / "box/version.part", dir / replaced);
  };
  runUntilDone(state.startShredding());
  beforeEachFile = nullptr;
  EXPECT_FALSE(fs::exists(dir / "box" / first));
  EXPECT_FALSE(fs::exists(dir / "box/sub/c.txt"));
  EXPECT_EQ(bytesOf(dir / "box/new.txt"), "new");
  EXPECT_EQ(bytesOf(dir / "box/sub/later.txt"), "later");
  EXPECT_EQ(bytesOf(dir / replaced), "version 2");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, Kind::Error);
  expectFaults(notices[0].second, "2 shredded, 1 could not be shredded.",
               {"box/new.txt: came in after it was chosen; left in place",
                "box/sub/later.txt: came in after it was chosen; left in place",
                replaced + ": changed since it was chosen"});
}

// The run belongs to no page: leaving the page leaves it running, the next page shows it and
// its result once. Stop ends it after the block being written: the files it did not reach are
// as they were, the one under way is named.
TEST_F(FileCrusherTest, ARunOutlivesItsPageAndStopsWhenAsked) {
  VirtualTime time;
  for (int i = 0; i < 4; ++i) file("kept/f" + std::to_string(i), 4096);
  {
    FileCrusherPageState leaving = makePage();
    leaving.replaceSelection({(dir / "kept").string()});
    spawn(leaving.startShredding());
    runLoopUntil([&] { return leaving.progress() >= 0.5; });
  }
  std::shared_ptr<ShredRun> run = ShredRun::current();
  ASSERT_TRUE(run && run->running()) << "the user left the page; the run goes on";
  {
    FileCrusherPageState back = makePage();
    EXPECT_TRUE(back.isShredding()) << "the page opened again shows the run";
  }
  runUntilDone(run->finished());
  EXPECT_FALSE(fs::exists(dir / "kept"));
  EXPECT_TRUE(notices.empty()) << "no page heard the end";
  {
    FileCrusherPageState back = makePage();
    EXPECT_FALSE(back.isShredding());
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].second, "Shredding finished\n4 shredded, 0 could not be shredded.");
  { FileCrusherPageState again = makePage(); }
  EXPECT_EQ(notices.size(), 1u) << "the result is told once";

  // Stopped in the second pass of the second file.
  notices.clear();
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) files.push_back(file("stopped/f" + std::to_string(i), 4096));
  FileCrusherPageState state = makePage();
  std::vector<std::string> opened;
  beforeEachFile = [&](const std::string& path) {
    opened.push_back(path);
    if (opened.size() == 2)
      currentScheduler().schedule(std::chrono::milliseconds(150), [&] { state.stopShredding(); });
  };
  state.chooseLevel("medium");
  state.replaceSelection({(dir / "stopped").string()});
  runUntilDone(state.startShredding());
  beforeEachFile = nullptr;
  ASSERT_EQ(opened.size(), 2u);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].second, "Shredding stopped\n1 shredded, 1 could not be shredded.\nstopped/" +
                                   fs::path(opened[1]).filename().string() +
                                   ": partly overwritten when the run stopped, not deleted\n"
                                   "2 not reached: left unchanged.");
  EXPECT_FALSE(fs::exists(opened[0]));
  EXPECT_EQ(bytesOf(opened[1]).find('s'), std::string::npos) << "its first pass is written";
  int untouched = 0;
  for (const std::string& path : files) untouched += bytesOf(path) == std::string(4096, 's');
  EXPECT_EQ(untouched, 2);
}

// The time left counts the pauses still to come, which are known, and the writing as timed.
TEST_F(FileCrusherTest, TheTimeLeftFollowsTheRun) {
  VirtualTime time;
  // Each one-block file under "medium": three passes of 10 ms and 100 ms, then 200 ms.
  for (int i = 0; i < 120; ++i) file("many/f" + std::to_string(i), 100);
  FileCrusherPageState state = makePage();
  std::vector<std::string> seen;
  int opened = 0;
  beforeEachFile = [&](const std::string&) {
    ++opened;
    if (opened == 1 || opened == 61) seen.push_back(state.timeLeftText());
    if (opened == 61) state.stopShredding();
  };
  state.chooseLevel("medium");
  state.replaceSelection({(dir / "many").string()});
  runUntilDone(state.startShredding());
  beforeEachFile = nullptr;
  EXPECT_EQ(seen, (std::vector<std::string>{"About 2 min left", "About a minute left"}));
  EXPECT_EQ(state.timeLeftText(), "");
}

// Thousands of small files write less than a megabyte for long: the time left is told once a
// few files are done, not only once a megabyte is written.
TEST_F(FileCrusherTest, TheTimeLeftOfManySmallFilesIsToldAfterAFew) {
  VirtualTime time;
  for (int i = 0; i < 400; ++i) file("small/f" + std::to_string(i), 1000);
  FileCrusherPageState state = makePage();
  std::vector<std::string> seen;
  int opened = 0;
  beforeEachFile = [&](const std::string&) {
    ++opened;
    seen.push_back(state.timeLeftText());
    if (opened == 7) state.stopShredding();
  };
  state.chooseLevel("medium");
  state.replaceSelection({(dir / "small").string()});
  runUntilDone(state.startShredding());
  beforeEachFile = nullptr;
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0], "") << "nothing measured yet, more than a megabyte to write";
  // 530 ms of pauses for each of the 394 files left, and their writing as timed so far.
  EXPECT_TRUE(seen[6].starts_with("About ")) << seen[6];
  EXPECT_NE(seen[6], "About a minute left");
}

// A run cut off by a logout leaves the file under way overwritten in part and not deleted:
// the shredder opened next says so, once. A run that ends leaves nothing to tell.
TEST_F(FileCrusherTest, ARunCutOffIsToldAtTheNextOpening) {
  VirtualTime time;
  const fs::path note = StandardFolders::applicationSupport() / "shredding-under-way";
  const std::string victim = file("cut/diary.txt", 3000);
  std::vector<std::string> notedWhileWriting;
  {
    FileCrusherPageState state = makePage();
    page = &state;
    state.replaceSelection({victim});
    runUntilDone(state.selectionTaken());
    // Whenever the page reports progress the file is under way: the note names it then.
    onChange = [&] {
      std::string noted;
      if (private_files::readRegularFile(note.string(), noted) == 0)
        notedWhileWriting.push_back(noted);
    };
    runUntilDone(state.startShredding());
    onChange = nullptr;
    page = nullptr;
  }
  ASSERT_FALSE(notedWhileWriting.empty()) << "noted while the file was under way";
  for (const auto& noted : notedWhileWriting) EXPECT_EQ(noted, victim);
  EXPECT_FALSE(fs::exists(note)) << "a run that ended leaves no note";
  notices.clear();
  {
    FileCrusherPageState next = makePage();
    next.setUp();
    runUntilDone(AppSetting::getUserStringConfig("x", ""));
    runLoopUntil([&] { return true; });
  }
  EXPECT_TRUE(notices.empty());

  // What a run cut off mid-file leaves, as it leaves it.
  runUntilDone(offload([&] { shred::noteUnderWay(victim); }));
  {
    FileCrusherPageState next = makePage();
    next.setUp();
    runLoopUntil([&] { return !notices.empty(); });
  }
  EXPECT_FALSE(fs::exists(note)) << "told once: the note goes before the notice shows";
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, Kind::Error);
  EXPECT_EQ(notices[0].second, "A shredding run was cut off\n" + victim +
                                   " may be partly overwritten and was not deleted. Shred it "
                                   "again to finish.");
}

TEST_F(FileCrusherTest, SelectionLevelAndRefusals) {
  VirtualTime time;
  std::string target = file("target", 10, 't');
  fs::create_symlink(target, dir / "chosen-link");
  shred({(dir / "chosen-link").string(), (dir / "missing").string()}, "low");
  EXPECT_FALSE(fs::is_symlink(dir / "chosen-link"));
  EXPECT_EQ(fs::file_size(target), 10u) << "the file a chosen link points to is left alone";
  EXPECT_EQ(notices.back().first, Kind::Success);

  notices.clear();
  FileCrusherPageState state = makePage();
  page = &state;
  runUntilDone(state.startShredding());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].second, "Select files or a folder first");
  state.replaceSelection({"/a", "", "/b", "/c"});
  state.removeFromSelection(1);
  EXPECT_EQ(state.selectedPaths(), (std::vector<std::string>{"/a", "/c"}));

  runUntilDone(AppSetting::setUserStringConfig("file_crusher_security_level", "ultra"));
  FileCrusherPageState stored = makePage();
  stored.setUp();
  runUntilDone(AppSetting::getUserStringConfig("x", ""));  // the stored level's read has landed
  EXPECT_EQ(stored.securityLevel(), "medium");
  stored.chooseLevel("gutmann");
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("file_crusher_security_level", "")), "gutmann");
  EXPECT_EQ(state.levels().size(), 5u);
  EXPECT_EQ(state.levels()[4].passes, 35);
  EXPECT_EQ(state.levels()[1].name, "Medium");
  page = nullptr;
}

}  // namespace
}  // namespace corvelo
