/*
 * Exercises LeftoverRecord, the file through which a host hands the next host the child processes
 * it started and the desktop proxy setting it changed. One instance writes children and the
 * desktop. A later instance's takeOver returns them, drops the children from the file and keeps
 * the desktop until clearDesktop. stopChildren kills a recorded pid only while it still runs the
 * recorded executable. The other tests pin the text format with and without its format line,
 * saving through a "leftovers.new" copy renamed into place, and records found in another folder or
 * of a kind other than a regular file.
 */
#include "runner/leftover_record.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "process_test_support.h"
#include "corvelo_test_programs.h"

// Declared so posix_spawn can hand each child this process's environment unchanged.
extern char** environ;

namespace {

// Started in `folder`, where the stand-in child reads its mode and writes its record.
pid_t spawn(const std::string& program, std::vector<std::string> arguments,
            const std::filesystem::path& folder) {
  // The argument vector points into `program` and into `arguments`. `arguments` is taken by value,
  // so those pointers stay valid until posix_spawn returns. The vector ends with the null entry
  // execve needs.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The change of folder happens in the child only, so the test process keeps its own working
  // directory; this file action is a glibc extension.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  // A failed spawn is only recorded as a test failure, and the returned pid then stays -1.
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Ends and reaps the process; true when it had already ended by then.
bool endedBefore(pid_t pid) {
  int status = 0;
  // Polls with WNOHANG for up to 2 s, so a process that ended in that time is reaped here and
  // counts as ended.
  const bool ended = process_test::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                             std::chrono::seconds(2));
  // A process still running is killed and waited for, so neither path leaves a zombie or a stray
  // sleep behind.
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return ended;
}

// The values hold a tab, a backslash followed by n, a real line break and an empty value, so the
// record's escaping is tried on each of them.
const desktop_proxy::Setting kSaved{{"org.gnome.system.proxy.http host", "'corp.example'"},
                                    {"org.gnome.system.proxy.http port", "8080"},
                                    {"org.gnome.system.proxy autoconfig-url", "'a\tb\\n\nc'"},
                                    {"org.gnome.system.proxy mode", "'manual'"},
                                    {"Proxy Config Script", ""}};

TEST(LeftoverRecord, KeepsChildrenAndTheDesktopAcrossInstancesAndTheDesktopUntilItIsBack) {
  corvelo::testing::TempDir dir;
  const std::string path = (dir / "leftovers").string();
  {
    // This instance goes out of scope before the next one reads the file, as a host that ended
    // would.
    LeftoverRecord record(path);
    record.addChild(101, "/opt/a b/plugins/corveln");
    record.addChild(102, "/opt/plugins/corvelu");
    // Removing 102 leaves 101 as the only child on record.
    record.removeChild(102);
    record.setDesktop({kSaved, 3033, 1090, "http://127.0.0.1:18082/pac"});
  }
  LeftoverRecord next(path);
  // takeOver returns what the earlier host left; the instance below shows that only the desktop
  // stays on file afterwards.
  auto found = next.takeOver();
  ASSERT_EQ(found.children.size(), 1u);
  EXPECT_EQ(found.children[0].pid, 101);
  EXPECT_EQ(found.children[0].program, "/opt/a b/plugins/corveln");
  ASSERT_TRUE(found.desktop);
  EXPECT_EQ(found.desktop->saved, kSaved) << "every key, with tabs, line ends and backslashes";
  EXPECT_EQ(found.desktop->httpPort, 3033);
  EXPECT_EQ(found.desktop->socksPort, 1090);
  EXPECT_EQ(found.desktop->pacAddress, "http://127.0.0.1:18082/pac");
  // A host killed before the desktop was back leaves it to the next; the children it stopped
  // are off the record.
  LeftoverRecord killed(path);
  auto again = killed.takeOver();
  EXPECT_TRUE(again.children.empty());
  ASSERT_TRUE(again.desktop);
  EXPECT_EQ(again.desktop->saved, kSaved);
  EXPECT_EQ(again.desktop->httpPort, 3033);
  // Once the desktop is back nothing stays on record, so a fresh instance finds neither children
  // nor a desktop.
  killed.clearDesktop();
  auto done = LeftoverRecord(path).takeOver();
  EXPECT_TRUE(done.children.empty());
  EXPECT_FALSE(done.desktop);
}

TEST(LeftoverRecord, StopsOnlyProcessesThatStillRunTheRecordedExecutable) {
  corvelo::testing::TempDir dir;
  // Recorded by a link's path, as the host names its plugins.
  const auto link = process_test::placeChild(dir / "plugins", "corveln");
  std::ofstream(dir / "plugins" / "mode.txt") << "stubborn\n";
  const pid_t leftover = spawn(link.string(), {}, dir / "plugins");
  const pid_t stranger = spawn("/bin/sleep", {"30"}, dir.path());
  ASSERT_TRUE(process_test::waitUntil([&] {
    return std::filesystem::exists(std::filesystem::path("/proc") / std::to_string(leftover) /
                                   "exe") &&
           std::filesystem::read_symlink("/proc/" + std::to_string(leftover) + "/exe") ==
               std::filesystem::canonical(PROCESS_TEST_CHILD);
  }));
  testing::internal::CaptureStdout();
  // Both entries name the same link; only the process actually running its target is stopped.
  auto stopped =
      LeftoverRecord::stopChildren({{leftover, link.string()}, {stranger, link.string()}});
  const std::string out = testing::internal::GetCapturedStdout();
  // The result lists the pids that were stopped, here only the leftover.
  EXPECT_EQ(stopped, std::vector<int>{leftover});
  EXPECT_NE(out.find("Stopping leftover process with PID: " + std::to_string(leftover)),
            std::string::npos);
  EXPECT_TRUE(endedBefore(leftover)) << "it ignores SIGTERM, so it got SIGKILL";
  EXPECT_FALSE(endedBefore(stranger)) << "a reused pid running something else is left alone";
}

TEST(LeftoverRecord, AProgramPathHoldingALineBreakNamesOnlyItselfAndStopsNoStranger) {
  corvelo::testing::TempDir dir;
  const std::string path = (dir / "leftovers").string();
  const pid_t stranger = spawn("/bin/sleep", {"30"}, dir.path());
  // An install folder whose name reads as a record line of its own.
  const std::string program =
      "/opt/x\nchild\t" + std::to_string(stranger) + "\t/bin/sleep\n\\t\r/plugins/corvelu";
  // The path carries a line break, a tab, a backslash before t and a carriage return. Written
  // unescaped, its text would read as a child line naming the stranger's pid.
  LeftoverRecord(path).addChild(4242, program);
  // A second instance reads the file, so the escaped path must come back as the one child with its
  // full text.
  auto found = LeftoverRecord(path).takeOver();
  ASSERT_EQ(found.children.size(), 1u);
  EXPECT_EQ(found.children[0].pid, 4242);
  EXPECT_EQ(found.children[0].program, program);
  testing::internal::CaptureStdout();
  // Nothing is stopped: pid 4242 cannot be running an executable at a path that does not exist,
  // and the stranger is not on record.
  EXPECT_TRUE(LeftoverRecord::stopChildren(found.children).empty());
  // The captured output is read only to end the capture.
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(endedBefore(stranger)) << "the user's own process runs on";
}

TEST(LeftoverRecord, RecordsWithAndWithoutTheFormatLineReadAsTheirWriterMeantThem) {
  struct Case {
    const char* text;
    const char* program;
    const char* pacAddress;
  };
  // The first program text holds literal backslashes, /opt/a\nb\\c. Without the format line it is
  // kept as it stands. After "format\t2" the same bytes decode to /opt/a, a line break, then b\c,
  // and \t in the PAC address becomes a tab.
  const Case cases[] = {
      // Before the format line, texts were written as they were.
      {"child\t7\t/opt/a\\nb\\\\c/corveln\nproxy\t1\t2\thttp://h/p\\n\n", "/opt/a\\nb\\\\c/corveln",
       "http://h/p\\n"},
      {"format\t2\nchild\t7\t/opt/a\\nb\\\\c/corveln\nproxy\t1\t2\thttp://h/p\\t\n",
       "/opt/a\nb\\c/corveln", "http://h/p\t"},
  };
  for (const Case& c : cases) {
    auto found = LeftoverRecord::parse(c.text);
    ASSERT_EQ(found.children.size(), 1u) << c.text;
    EXPECT_EQ(found.children[0].program, c.program) << c.text;
    ASSERT_TRUE(found.desktop) << c.text;
    EXPECT_EQ(found.desktop->pacAddress, c.pacAddress) << c.text;
  }
}

TEST(LeftoverRecord, ARecordThatCannotBeReplacedIsReportedAndLeavesNoCopyBeside) {
  corvelo::testing::TempDir dir;
  // A folder in the record's place: the rename onto it fails.
  const auto path = dir / "leftovers";
  // The subfolder keeps a non-empty directory in the record's place; renaming a file onto a
  // directory fails with EISDIR.
  std::filesystem::create_directories(path / "inside");
  LeftoverRecord record(path.string());
  testing::internal::CaptureStderr();
  record.addChild(101, "/opt/plugins/corveln");
  const std::string err = testing::internal::GetCapturedStderr();
  // The failure is reported on standard error as one line naming the record and the system's
  // message.
  EXPECT_EQ(
      err, "Failed to save leftover record " + path.string() + ": " + std::strerror(EISDIR) + "\n");
  // The copy written for the rename does not stay behind, and the directory is left as it was.
  EXPECT_FALSE(std::filesystem::exists(dir / "leftovers.new"));
  EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
}

// Anything but a regular file at the record is no record, read at once (a FIFO never waits
// for a writer, a link to /dev/zero is not followed); the next write puts a record there.
TEST(LeftoverRecord, AFifoOrALinkAtTheRecordIsNoRecordAndIsReplaced) {
  corvelo::testing::TempDir dir;
  const auto path = dir / "leftovers";
  // Each entry plants one kind of non-regular file at the record's path; an ASSERT inside a lambda
  // ends only that lambda.
  const std::function<void()> plant[] = {
      [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
      [&] { std::filesystem::create_symlink("/dev/zero", path); },
  };
  for (const auto& place : plant) {
    // Removes what the previous round left, the regular file its write put there, before planting
    // the next kind.
    std::filesystem::remove(path);
    place();
    testing::internal::CaptureStderr();
    auto found = LeftoverRecord(path.string()).takeOver();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(found.children.empty());
    EXPECT_FALSE(found.desktop);
    // The notice starts with the record's path, followed by a reason.
    EXPECT_EQ(err.rfind("Leftover record not read: " + path.string() + ": ", 0), 0u) << err;
    // symlink_status does not follow links, so this holds only once the FIFO or link has been
    // replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
  }
}

// A link at the record's copy is removed, never written through, and the record is saved.
TEST(LeftoverRecord, ALinkAtItsCopyIsRemovedAndTheRecordSaved) {
  corvelo::testing::TempDir dir;
  dir.write("victim", "mine\n");
  // A link at the copy's name, pointing to a file the record must not change.
  std::filesystem::create_symlink(dir / "victim", dir / "leftovers.new");
  LeftoverRecord record((dir / "leftovers").string());
  testing::internal::CaptureStderr();
  // setDesktop returns an empty string when the save succeeded.
  EXPECT_EQ(record.setDesktop({kSaved, 3033, 1090, ""}), "");
  testing::internal::GetCapturedStderr();
  std::ifstream victim(dir / "victim");
  // The link's target still holds its own text.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "mine\n");
  auto found = LeftoverRecord((dir / "leftovers").string()).takeOver();
  ASSERT_TRUE(found.desktop);
  EXPECT_EQ(found.desktop->httpPort, 3033);
}

}  // namespace

TEST(LeftoverRecord, ARecordOfAnEarlierVersionGivesItsModeToEitherDesktop) {
  corvelo::testing::TempDir dir;
  // A record line of an older layout: the port comes second and the mode last, with an empty field
  // between them.
  dir.write("leftovers", "desktop\t2022\t\t'auto'\n");
  auto found = LeftoverRecord((dir / "leftovers").string()).takeOver();
  ASSERT_TRUE(found.desktop);
  EXPECT_EQ(found.desktop->httpPort, 2022);
  // The one saved mode is returned for the GNOME mode key and for ProxyType alike, so either
  // desktop's reset can put it back.
  EXPECT_EQ(desktop_proxy::valueOf(found.desktop->saved, "org.gnome.system.proxy mode"), "'auto'");
  EXPECT_EQ(desktop_proxy::valueOf(found.desktop->saved, "ProxyType"), "'auto'");
}

// The record outlives the runtime folder, which a reboot empties, and lies beside the
// single-instance lock; one an earlier version kept in the runtime folder is taken over once
// and removed.
TEST(LeftoverRecord, LiesBesideTheLockAndTakesOverTheOneKeptInTheRuntimeFolder) {
  corvelo::testing::TempDir dir;
  const char* oldData = std::getenv("XDG_DATA_HOME");
  const std::string savedData = oldData ? oldData : "";
  // defaultPath follows XDG_DATA_HOME, below a folder named by the application's id.
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  EXPECT_EQ(LeftoverRecord::defaultPath(),
            (dir / "data" / "com.corvelo.corvelo" / "leftovers").string());
  // XDG_DATA_HOME is restored to its earlier value, or unset if it had none.
  oldData ? setenv("XDG_DATA_HOME", savedData.c_str(), 1) : unsetenv("XDG_DATA_HOME");

  const std::string path = (dir / "leftovers").string();
  const std::string earlier = (dir / "earlier").string();
  {
    // The earlier record gets a child and the desktop; the current one below gets only a child.
    LeftoverRecord left(earlier);
    left.addChild(102, "/opt/plugins/corvelu");
    left.setDesktop({kSaved, 3033, 1090, ""});
  }
  LeftoverRecord(path).addChild(101, "/opt/plugins/corveln");
  // takeOverWith reads both records. The current one's children come first, then the earlier
  // one's. The desktop comes from the earlier file, which is then removed.
  auto found = LeftoverRecord(path).takeOverWith(earlier);
  ASSERT_EQ(found.children.size(), 2u);
  EXPECT_EQ(found.children[0].pid, 101);
  EXPECT_EQ(found.children[1].pid, 102);
  ASSERT_TRUE(found.desktop);
  EXPECT_EQ(found.desktop->saved, kSaved);
  EXPECT_FALSE(std::filesystem::exists(earlier));
  // The desktop is now on the record that stays, until it is back.
  auto kept = LeftoverRecord(path).takeOver();
  EXPECT_TRUE(kept.children.empty());
  ASSERT_TRUE(kept.desktop);
  EXPECT_EQ(kept.desktop->httpPort, 3033);
}
