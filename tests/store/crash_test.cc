#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store_fixture.h"
#include "corvelo_test_programs.h"

namespace corvelo::database {
namespace {

using store_testing::Inspect;
using store_testing::StoreFolder;

// Starts the writer on the folder, lets it finish `operations` copies, kills it with SIGKILL
// in the middle of the next one, and answers how many copies it reported.
int runAndKill(const StoreFolder& folder, int operations) {
  int out[2];
  if (pipe(out) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    const std::string writer = std::string(STORE_CRASH_WRITER);
    execl(writer.c_str(), writer.c_str(), folder.support().c_str(), "100000", nullptr);
    _exit(127);
  }
  close(out[1]);
  int seen = 0;
  char buffer[64];
  // Bounded: 30 s in all, however slow the machine.
  for (int waited = 0; seen < operations && waited < 300;) {
    pollfd p{out[0], POLLIN, 0};
    int ready = poll(&p, 1, 100);
    if (ready == 0) {
      ++waited;
      continue;
    }
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen += static_cast<int>(n);
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(out[0]);
  return seen;
}

TEST(StoreCrash, KilledWriterLeavesAConsistentFile) {
  StoreFolder folder;
  int total = 0;
  for (int round = 0; round < 3; ++round) {
    int seen = runAndKill(folder, 5 + round * 3);
    ASSERT_GE(seen, 5) << "the writer did not get going";
    total += seen;
    Inspect db(folder.file("Default"));
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
    // The root item and the source subtree, then whole copies of four rows each.
    std::int64_t items = db.integer("SELECT count(*) FROM titleitems");
    std::int64_t conversations = db.integer("SELECT count(*) FROM conversations");
    ASSERT_EQ((items - 5) % 4, 0) << "a copy was half written";
    std::int64_t copies = (items - 5) / 4;
    EXPECT_EQ(conversations, 3 + copies * 3);
    EXPECT_GE(copies, total);
    EXPECT_LE(copies, total + round + 1);
  }
}

}  // namespace
}  // namespace corvelo::database
