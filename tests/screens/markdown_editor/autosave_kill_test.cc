// A process killed outright while it autosaves leaves a sound notebook holding its last save.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "fixtures/temp_dir.h"
#include "corvelo_test_programs.h"

namespace corvelo {
namespace {

// Holds the first row of the integrity check and every content value in markdowns; both stay empty
// if the file cannot be opened.
struct Read {
  std::string integrity;
  std::vector<std::string> contents;
};

Read readNotebook(const std::string& file) {
  Read read;
  sqlite3* db = nullptr;
  // Opened read-only so that checking never changes the file the killed writer left.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return read;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    read.integrity = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  sqlite3_finalize(statement);
  if (sqlite3_prepare_v2(db, "SELECT content FROM markdowns", -1, &statement, nullptr) == SQLITE_OK)
    while (sqlite3_step(statement) == SQLITE_ROW)
      read.contents.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return read;
}

TEST(AutosaveKill, AKilledWriterLeavesASoundNotebookWithItsLastSave) {
  testing::TempDir dir;
  const std::string folder = dir.path().string();
  // The child's standard output becomes the write end; the parent closes its own copy so that read
  // returns 0 once the child is gone, which ends the loop.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(CORVELO_AUTOSAVE_CHILD, CORVELO_AUTOSAVE_CHILD, folder.c_str(), static_cast<char*>(nullptr));
    // Reached only if exec fails; it ends the child without running the parent's test code a
    // second time.
    _exit(127);
  }
  close(out[1]);

  // Read its reports until it has saved a good number of times (bounded in time).
  constexpr int kSaves = 25;
  int lastSaved = 0;
  std::string pending;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (lastSaved < kSaves && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{out[0], POLLIN, 0};
    // The 200 ms poll timeout keeps the deadline checked even while the child prints nothing.
    if (poll(&ready, 1, 200) <= 0) continue;
    char chunk[256];
    const ssize_t got = read(out[0], chunk, sizeof chunk);
    if (got <= 0) break;
    pending.append(chunk, static_cast<size_t>(got));
    // Handles whole lines only and keeps a partial line in pending until the rest arrives; "saved
    // 17\n" sets lastSaved to 17.
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
      if (pending.rfind("saved ", 0) == 0) lastSaved = std::stoi(pending.substr(6, end - 6));
  }
  // SIGKILL gives the child no chance to finish a write in progress; WIFSIGNALED then proves it
  // died by the signal and not by exiting.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(out[0]);
  ASSERT_GE(lastSaved, kSaves) << "the writer did not get going";
  ASSERT_TRUE(WIFSIGNALED(status));

  const Read read = readNotebook((dir.path() / "corvelo" / "conversations" / "Default.covdata").string());
  EXPECT_EQ(read.integrity, "ok");
  ASSERT_EQ(read.contents.size(), 1u) << "one document, however often it was saved";
  // The last reported save, or the next one if it was committed before the kill.
  const std::string first = read.contents[0].substr(0, read.contents[0].find('\n'));
  // The child may commit the next revision before its report is read, so one revision more than
  // the last report also passes.
  EXPECT_TRUE(first == "revision " + std::to_string(lastSaved) ||
              first == "revision " + std::to_string(lastSaved + 1))
      << first << " after saved " << lastSaved;
  // The first line, its newline and the 64 KiB body: for "revision 25" that is 11 + 1 + 65536 =
  // 65548 bytes.
  EXPECT_EQ(read.contents[0].size(), first.size() + 1 + 64 * 1024) << "never a torn text";
}

}  // namespace
}  // namespace corvelo
