// The parts of corveln that keep many connections in check: the chunked-body scanner, the
// capacity plan, the pipe pool and the connection table.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.h"
#include "tools/corveln/byte_mover.h"
#include "tools/corveln/capacity.h"
#include "tools/corveln/chunked_scanner.h"
#include "tools/corveln/pipe_pool.h"
#include "tools/corveln/pipe_room.h"
#include "tools/corveln/proxy_context.h"
#include "tools/corveln/session_table.h"

namespace {

using namespace corveln;

TEST(CorvelnChunkedScanner, FindsTheEndOfABodyHoweverItIsSplit) {
  struct Case {
    std::string body;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"5\r\nhello\r\n0\r\n\r\n", true},
      {"3;ext=1\r\nabc\r\nA\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n", true},
      {"2\nab\n0\n\n", true},
      {"0\r\n\r\n", true},
      {"zz\r\nab\r\n0\r\n\r\n", false},          // size not hexadecimal
      {"2\r\nabX\r\n0\r\n\r\n", false},          // data longer than its size
      {"1234567890abcdef0\r\n", false},          // size too long
      {std::string(2000, '1') + "\r\n", false},  // size line too long
  };
  const std::string next = "GET http://next/ HTTP/1.1\r\n\r\n";
  for (const auto& c : cases) {
    const std::string stream = c.body + next;
    // Every split point of the stream into two reads gives the same answer.
    for (std::size_t split = 0; split <= stream.size(); ++split) {
      ChunkedScanner scanner;
      std::size_t used = 0;
      bool broken = false;
      for (std::string_view part :
           {std::string_view(stream).substr(0, split), std::string_view(stream).substr(split)}) {
        if (scanner.done() || broken) break;
        auto n = scanner.feed(part);
        if (!n) {
          broken = true;
          break;
        }
        used += *n;
      }
      if (c.valid) {
        ASSERT_FALSE(broken) << c.body << " split " << split;
        EXPECT_TRUE(scanner.done()) << c.body << " split " << split;
        EXPECT_EQ(used, c.body.size()) << c.body << " split " << split;
      } else {
        EXPECT_TRUE(broken) << c.body << " split " << split;
      }
    }
  }
}

TEST(CorvelnChunkedScanner, CountsDataThatWentPastIt) {
  ChunkedScanner scanner;
  EXPECT_EQ(scanner.feed("100000\r\nab"), 10u);
  EXPECT_EQ(scanner.data_left(), 0x100000u - 2);
  scanner.skip_data(0x100000 - 2);
  EXPECT_EQ(scanner.data_left(), 0u);
  EXPECT_EQ(scanner.feed("\r\n0\r\n\r\nrest"), 7u);
  EXPECT_TRUE(scanner.done());
}

TEST(CorvelnCapacity, FollowsMemoryAndDescriptors) {
  struct Case {
    long buffer_kib;
    std::size_t descriptors;
    std::size_t sessions;
  };
  const std::vector<Case> cases = {
      {524288, 1 << 20, 3276},  // the app's buffer-limit: memory decides
      {524288, 1024, 320},      // a low descriptor limit decides
      {4096, 1 << 20, 25},
      {64, 1 << 20, 16},  // never fewer than 16
      {64L * 1024 * 1024, 1 << 20, 65536},
  };
  for (const auto& c : cases) {
    const Capacity cap = plan_capacity(c.buffer_kib, c.descriptors);
    EXPECT_EQ(cap.sessions.max_sessions, c.sessions) << c.buffer_kib << " " << c.descriptors;
    EXPECT_EQ(cap.sessions.max_per_address, std::max<std::size_t>(16, c.sessions / 4));
    // Sockets and pipes together stay inside the descriptors.
    if (c.descriptors > 64 + 2 * c.sessions) {
      EXPECT_LE(2 * cap.sessions.max_sessions + 2 * cap.max_pipes, c.descriptors - 64);
    }
  }
  EXPECT_GE(plan_capacity(524288, 1024).max_pipes, 150u);
}

// Runs on a thread of its own, so the pipes this thread keeps for reuse start out none.
TEST(CorvelnPipePool, LendsFullSizedPipesUnderItsLimitAndReusesThem) {
  std::size_t system_max = 0;
  std::ifstream("/proc/sys/fs/pipe-max-size") >> system_max;
  std::thread([system_max] {
    PipePool::set_limits(2, 0);
    Pipe first = PipePool::take();
    Pipe second = PipePool::take();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_FALSE(PipePool::take()) << "a third pipe over the limit of two";
    if (system_max >= kPipeBytes) {
      EXPECT_EQ(first.capacity(), kPipeBytes);
      EXPECT_EQ(static_cast<std::size_t>(fcntl(first.write_end(), F_GETPIPE_SZ)), kPipeBytes);
    }
    // A full-sized pipe given back is the next one lent.
    const int kept_end = first.read_end();
    const bool full_size = first.capacity() >= kPipeBytes;
    PipePool::give_back(std::move(first));
    Pipe again = PipePool::take();
    ASSERT_TRUE(again);
    if (full_size) {
      EXPECT_EQ(again.read_end(), kept_end);
    }
    PipePool::set_limits(1024, 0);
  }).join();
}

TEST(CorvelnPipePool, ReadsTheUsersPipeLimitAndTakesAQuarterOfIt) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  corvelo::testing::TempDir dir;
  struct Case {
    const char* file;  // nullptr: no such file
    std::size_t bytes;
  };
  const Case cases[] = {
      {"16384\n", 16384 * page}, {"1024", 1024 * page},     {"0\n", 0},  // the kernel sets no limit
      {nullptr, 16384 * page},   {"garbage", 16384 * page},
  };
  for (const Case& c : cases) {
    const auto path = dir / "pipe-user-pages-soft";
    std::filesystem::remove(path);
    if (c.file) dir.write("pipe-user-pages-soft", c.file);
    const std::size_t bytes = read_user_pipe_bytes(path.c_str());
    EXPECT_EQ(bytes, c.bytes) << (c.file ? c.file : "none");
    EXPECT_EQ(plan_capacity(524288, 1 << 20, bytes).max_pipe_bytes, c.bytes / 4);
  }
}

// The user's limit lowered to 1024 pages: whatever the load asks, the pipes this process holds,
// lent and kept, are accounted for no more than a quarter of it.
TEST(CorvelnPipePool, HoldsNoMoreThanItsShareOfALoweredUserPipeLimit) {
  corvelo::testing::TempDir dir;
  dir.write("pipe-user-pages-soft", "1024\n");
  const std::size_t user_bytes = read_user_pipe_bytes((dir / "pipe-user-pages-soft").c_str());
  const Capacity cap = plan_capacity(524288, 1 << 20, user_bytes);
  ASSERT_EQ(cap.max_pipe_bytes, user_bytes / 4);
  std::thread([&cap] {
    PipePool::set_limits(cap.max_pipes, cap.max_pipe_bytes);
    std::vector<Pipe> lent;
    for (int i = 0; i < 1000; ++i) {
      Pipe pipe = PipePool::take();
      if (!pipe) break;
      lent.push_back(std::move(pipe));
    }
    std::size_t accounted = 0;
    for (const Pipe& pipe : lent) accounted += fcntl(pipe.write_end(), F_GETPIPE_SZ);
    EXPECT_FALSE(lent.empty());
    EXPECT_LE(accounted, cap.max_pipe_bytes);
    EXPECT_EQ(PipePool::bytes_held(), accounted);
    // Given back, then lent again: still within the share.
    for (Pipe& pipe : lent) PipePool::give_back(std::move(pipe));
    lent.clear();
    EXPECT_LE(PipePool::bytes_held(), cap.max_pipe_bytes);
    for (int i = 0; i < 1000; ++i) {
      Pipe pipe = PipePool::take();
      if (!pipe) break;
      lent.push_back(std::move(pipe));
    }
    EXPECT_LE(PipePool::bytes_held(), cap.max_pipe_bytes);
    lent.clear();
    PipePool::set_limits(1024, 0);
  }).join();
  EXPECT_EQ(PipePool::bytes_held(), 0u) << "the thread's kept pipes closed with it";
}

// A stand-in of the kernel's answer to a probe: the user's other programs leave this much of
// the limit free, and this process's own pipes take from it.
std::size_t g_user_free = 0;
int g_probes = 0;
std::optional<std::size_t> probe_room_left(std::size_t wanted) {
  ++g_probes;
  const std::size_t held = PipePool::bytes_held();
  return std::min(wanted, g_user_free > held ? g_user_free - held : 0);
}

// The user's other programs hold most of the limit: the process takes a quarter of what is
// left (its own pipes counted), so the others' new pipes keep their full size; with all of it
// free, the share of the limit binds; with none, no pipe is made and moves copy. A burst gets
// there in a few measures.
TEST(CorvelnPipePool, HoldsNoMoreThanAQuarterOfWhatTheUserHasFree) {
  std::size_t system_max = 0;
  std::ifstream("/proc/sys/fs/pipe-max-size") >> system_max;
  if (system_max < kPipeBytes) GTEST_SKIP() << "pipes cannot be made " << kPipeBytes << " large";
  constexpr std::size_t MiB = 1 << 20;
  struct Case {
    std::size_t free, bound;
  } cases[] = {{8 * MiB, 2 * MiB}, {64 * MiB, 16 * MiB}, {0, 0}};
  for (const Case& c : cases) {
    std::thread([&c] {
      g_user_free = c.free;
      g_probes = 0;
      PipePool::set_limits(1000, 16 * MiB);
      PipePool::set_room_probe(probe_room_left);
      std::vector<Pipe> lent;
      for (int i = 0; i < 100; ++i) {
        Pipe pipe = PipePool::take();
        if (!pipe) break;
        lent.push_back(std::move(pipe));
      }
      EXPECT_LE(PipePool::bytes_held(), c.bound) << c.free;
      EXPECT_GE(PipePool::bytes_held() + kPipeBytes, c.bound) << c.free;
      EXPECT_LE(g_probes, 6) << c.free;
      lent.clear();
      PipePool::set_room_probe(nullptr);
      PipePool::set_limits(1024, 0);
    }).join();
  }
}

// The kernel's own answer, for a user of the test's own (no other program of it counts): with
// four fifths of the limit held, the probe finds the rest and gives it all back at once.
TEST(CorvelnPipeRoom, FindsWhatTheKernelLeavesTheUserAndKeepsNoneOfIt) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to take a user id of its own, whose pipe memory no other "
                    "program counts against";
  std::size_t soft_pages = 0;
  std::ifstream("/proc/sys/fs/pipe-user-pages-soft") >> soft_pages;
  std::size_t system_max = 0;
  std::ifstream("/proc/sys/fs/pipe-max-size") >> system_max;
  if (soft_pages == 0 || system_max < kPipeBytes) GTEST_SKIP() << "no limit on a user's pipes";
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t limit = soft_pages * page;
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    const uid_t uid = 61000 + static_cast<uid_t>(getpid() % 4000);
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
        setresuid(uid, uid, uid) != 0)
      _exit(2);
    std::vector<int> held_fds;
    std::size_t held = 0;
    while (held + kPipeBytes <= limit * 4 / 5) {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0 || fcntl(fds[1], F_SETPIPE_SZ, kPipeBytes) < 0) _exit(3);
      held_fds.insert(held_fds.end(), {fds[0], fds[1]});
      held += kPipeBytes;
    }
    const std::size_t left = limit - held;
    const std::optional<std::size_t> room = probe_user_pipe_room(limit);
    if (!room || *room > left || *room + 16 * page < left) _exit(4);
    if (probe_user_pipe_room(kPipeBytes) != kPipeBytes) _exit(5);
    // Nothing of the probes is kept: a new pipe still gets its full default size.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0 || fcntl(fds[1], F_GETPIPE_SZ) != static_cast<int>(16 * page))
      _exit(6);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "2: no user of its own, 3: the others' pipes, 4: the room found, 5: a small probe, "
         "6: a probe kept";
}

// The empty pipes a thread keeps go once none was given back for the idle time: an idle core
// holds no pipe memory after a burst.
TEST(CorvelnPipePool, KeptPipesAreClosedOnceTheyLieUnusedForTheIdleTime) {
  using namespace std::chrono_literals;
  std::thread([] {
    PipePool::set_limits(64, 0);
    PipePool::set_spare_idle(100ms);
    asio::io_context io;
    auto busy = asio::make_work_guard(io);
    PipePool::return_spares_on(io.get_executor());
    Pipe first = PipePool::take();
    Pipe second = PipePool::take();
    ASSERT_TRUE(first && second);
    const std::size_t both = first.capacity() + second.capacity();
    PipePool::give_back(std::move(first));
    PipePool::give_back(std::move(second));
    EXPECT_EQ(PipePool::bytes_held(), both) << "kept for reuse";
    io.run_for(50ms);
    // Lent and given back again: in use, so kept longer.
    PipePool::give_back(PipePool::take());
    io.run_for(70ms);
    EXPECT_EQ(PipePool::bytes_held(), both) << "used again 70 ms ago";
    io.run_for(300ms);
    EXPECT_EQ(PipePool::bytes_held(), 0u) << "closed once idle";
    PipePool::stop_returning_spares();
    PipePool::set_spare_idle(3s);
  }).join();
}

// A pipe that waits with bytes for a full destination, once the bound has no room for a
// full-sized pipe, keeps only the room they need: the rest of its memory goes back to the pool
// for the pipes of other moves, and its bytes stay whole. While there is room, it stays as it
// is, so that it can be kept for the next move rather than closed and made anew.
TEST(CorvelnPipePool, AWaitingPipeShrinksToItsBytesAndFreesTheRestForOthers) {
  std::size_t system_max = 0;
  std::ifstream("/proc/sys/fs/pipe-max-size") >> system_max;
  if (system_max < kPipeBytes) GTEST_SKIP() << "pipes cannot be made " << kPipeBytes << " large";
  std::thread([] {
    PipePool::set_limits(64, 2 * kPipeBytes);
    Pipe first = PipePool::take();
    ASSERT_TRUE(first);
    PipePool::shrink(first, 100 * 1024);
    EXPECT_EQ(first.capacity(), kPipeBytes) << "shrunk while the room left holds a full pipe";
    EXPECT_EQ(static_cast<std::size_t>(fcntl(first.write_end(), F_GETPIPE_SZ)), kPipeBytes);
    Pipe second = PipePool::take();
    ASSERT_TRUE(second);
    EXPECT_EQ(first.capacity(), kPipeBytes) << "full-sized while the room holds one";
    EXPECT_EQ(second.capacity(), kPipeBytes);
    EXPECT_FALSE(PipePool::take()) << "the bound is reached";

    const std::string bytes(100 * 1024 + 7, 'x');
    ASSERT_EQ(::write(first.write_end(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    PipePool::shrink(first, bytes.size());
    EXPECT_EQ(first.capacity(), 128u * 1024) << "the smallest size that holds the bytes";
    EXPECT_EQ(static_cast<std::size_t>(fcntl(first.write_end(), F_GETPIPE_SZ)), 128u * 1024);
    EXPECT_EQ(PipePool::bytes_held(), kPipeBytes + 128 * 1024);
    // The memory it gave back makes a pipe for another move.
    Pipe third = PipePool::take();
    ASSERT_TRUE(third);
    EXPECT_EQ(third.capacity(), 512u * 1024) << "as large as the room left allows";
    EXPECT_LE(PipePool::bytes_held(), 2 * kPipeBytes);
    // Asked to hold more than it can, it stays as it is.
    PipePool::shrink(second, 2 * kPipeBytes);
    EXPECT_EQ(second.capacity(), kPipeBytes);

    std::string back(bytes.size(), '\0');
    ASSERT_EQ(::read(first.read_end(), back.data(), back.size()),
              static_cast<ssize_t>(back.size()));
    EXPECT_EQ(back, bytes);
    // Too small for what a new pipe would be now, it is closed rather than kept.
    PipePool::give_back(std::move(first));
    EXPECT_EQ(PipePool::bytes_held(), kPipeBytes + 512 * 1024);
    second = Pipe();
    third = Pipe();
    EXPECT_EQ(PipePool::bytes_held(), 0u);
    PipePool::set_limits(1024, 0);
  }).join();
}

// A move whose destination does not read holds, while it waits and the pool's memory has no
// room for a full-sized pipe, only the pipe its bytes need; with room, its pipe stays whole.
// Once the destination reads, every byte arrives, in order.
class CorvelnByteMoverWaiting : public ::testing::TestWithParam<bool> {};

TEST_P(CorvelnByteMoverWaiting, AMoveWaitingForAFullDestinationHoldsOnlyThePipeItsBytesNeed) {
  std::size_t system_max = 0;
  std::ifstream("/proc/sys/fs/pipe-max-size") >> system_max;
  if (system_max < kPipeBytes) GTEST_SKIP() << "pipes cannot be made " << kPipeBytes << " large";
  using namespace std::chrono_literals;
  const bool room_is_short = GetParam();
  std::thread([room_is_short] {
    // A bound of one full-sized pipe has no room left once the move holds one.
    PipePool::set_limits(64, room_is_short ? kPipeBytes : 0);
    asio::io_context io;
    // The loop runs between the moves too.
    auto busy = asio::make_work_guard(io);
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket writer(io), from(io), to(io), reader(io);
    writer.connect(acceptor.local_endpoint());
    acceptor.accept(from);
    // Small buffers on the way out, so that the destination is full long before the bytes end.
    reader.open(tcp::v4());
    reader.set_option(asio::socket_base::receive_buffer_size(16 * 1024));
    reader.connect(acceptor.local_endpoint());
    acceptor.accept(to);
    to.set_option(asio::socket_base::send_buffer_size(16 * 1024));
    from.non_blocking(true);
    to.non_blocking(true);
    std::string bytes(300 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    asio::write(writer, asio::buffer(bytes));
    auto watch = std::make_shared<IdleWatch>(io.get_executor(), 60s, 1s);
    std::optional<MoveResult> result;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          result = co_await move_some(from, to, kPipeBytes, *watch);
        },
        asio::detached);
    io.run_for(300ms);
    ASSERT_FALSE(result) << "the destination took everything at once";
    EXPECT_GT(PipePool::bytes_held(), 0u);
    if (room_is_short)
      EXPECT_LT(PipePool::bytes_held(), kPipeBytes) << "the waiting pipe kept its full size";
    else
      EXPECT_EQ(PipePool::bytes_held(), kPipeBytes) << "shrunk with room to spare";

    std::string got;
    std::thread drain([&] {
      char buffer[65536];
      asio::error_code error;
      while (!error) got.append(buffer, reader.read_some(asio::buffer(buffer), error));
    });
    writer.shutdown(tcp::socket::shutdown_send);
    // Moves to the end of the source's stream, then the destination's end.
    for (int moves = 0; moves < 100; ++moves) {
      for (int i = 0; i < 100 && !result; ++i) io.run_for(50ms);
      ASSERT_TRUE(result) << "a move did not end";
      if (result->kind != MoveResult::Moved) break;
      result.reset();
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            result = co_await move_some(from, to, kPipeBytes, *watch);
          },
          asio::detached);
    }
    EXPECT_EQ(result->kind, MoveResult::End);
    to.shutdown(tcp::socket::shutdown_send);
    drain.join();
    EXPECT_EQ(got, bytes);
    PipePool::set_limits(1024, 0);
  }).join();
}

INSTANTIATE_TEST_SUITE_P(RoomForAFullPipe, CorvelnByteMoverWaiting, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Short") : std::string("Left");
                         });

// Reads and writes note the time at a coarse grain; it must be on the timer's own clock, or a
// busy connection would be closed as idle, or an idle one never.
TEST(CorvelnIdleWatch, ClosesOnlyAfterTheIdleTimeWithoutTraffic) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  asio::io_context io;
  auto watch = std::make_shared<IdleWatch>(io.get_executor(), 300ms, 20ms);
  watch->start();
  for (const auto start = Clock::now(); Clock::now() - start < 600ms;) {
    watch->touch();
    io.run_for(50ms);
  }
  EXPECT_FALSE(watch->expired()) << "closed while bytes moved every 50 ms";
  watch->touch();
  const auto quiet = Clock::now();
  while (!watch->expired() && Clock::now() - quiet < 3s) io.run_for(10ms);
  const auto waited = Clock::now() - quiet;
  EXPECT_EQ(watch->end(), IdleWatch::End::Idle);
  EXPECT_GE(waited, 280ms);  // 300 ms, less the grain of the coarse clock
  EXPECT_LT(waited, 1500ms);
  watch->stop();
}

class SessionTableTest : public ::testing::Test {
 protected:
  std::shared_ptr<SessionEntry> admit(SessionTable& table, const std::string& address = "",
                                      std::size_t loop = 0) {
    return table.admit("http", "peer", address, loop, io.get_executor(),
                       [this](const std::string& line) { log.push_back(line); });
  }
  asio::io_context io;
  std::vector<std::string> log;
};

TEST_F(SessionTableTest, TheLongestWaitingConnectionGivesWayWhenFull) {
  SessionTable table({2, 2});
  tcp::socket first_socket(io), second_socket(io);
  first_socket.open(tcp::v4());
  second_socket.open(tcp::v4());
  auto first = admit(table);
  auto second = admit(table);
  auto first_watch =
      std::make_shared<IdleWatch>(io.get_executor(), std::chrono::hours(1), std::chrono::hours(1));
  first_watch->watch(first_socket);
  ASSERT_TRUE(table.attach(*first, first_watch));
  // The second is busy with a request, so only the first may give way.
  table.set_waiting(*second, false);
  auto third = admit(table);
  ASSERT_TRUE(third);
  io.poll();
  EXPECT_EQ(first_watch->end(), IdleWatch::End::Evicted);
  EXPECT_FALSE(first_socket.is_open());
  EXPECT_TRUE(second_socket.is_open());
  // Nothing waits now: the table refuses until a connection ends.
  table.set_waiting(*third, false);
  EXPECT_FALSE(admit(table));
  table.release(*first);
  EXPECT_FALSE(admit(table));  // the second and third are still busy
  table.release(*second);
  EXPECT_TRUE(admit(table));
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(SessionTableTest, TheLongestWaitingOfAllLoopsGivesWay) {
  // Three loops with a connection each that began waiting in turn, not in the loops' order;
  // then the one that waited longest goes back to work and waits anew, so it is the youngest.
  SessionTable table({3, 3}, 3);
  std::vector<std::shared_ptr<SessionEntry>> entries;
  std::vector<std::shared_ptr<IdleWatch>> watches;
  for (std::size_t loop : {1u, 2u, 0u}) {
    entries.push_back(admit(table, "", loop));
    watches.push_back(std::make_shared<IdleWatch>(io.get_executor(), std::chrono::hours(1),
                                                  std::chrono::hours(1)));
    ASSERT_TRUE(table.attach(*entries.back(), watches.back()));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  table.set_waiting(*entries[0], false);
  table.set_waiting(*entries[0], true);
  // Loop 2's connection waits longest now, then loop 0's, then loop 1's.
  const std::vector<std::size_t> order = {1, 2, 0};
  for (std::size_t i = 0; i < order.size(); ++i) {
    auto next = admit(table, "", 0);
    ASSERT_TRUE(next) << i;
    table.set_waiting(*next, false);
    io.restart();  // a poll that ran out of work leaves the context stopped
    io.poll();
    for (std::size_t j = 0; j < order.size(); ++j)
      EXPECT_EQ(watches[order[j]]->end() == IdleWatch::End::Evicted, j <= i) << i << " " << j;
  }
  for (auto& e : entries) table.release(*e);
  EXPECT_EQ(table.size(), 3u);
}

TEST_F(SessionTableTest, RefusalsAreLoggedOncePerBurst) {
  SessionTable table({1, 1});
  auto busy = admit(table);
  table.set_waiting(*busy, false);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(admit(table));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "rejected: http from peer: too many connections");
  table.release(*busy);
  auto next = admit(table);
  ASSERT_TRUE(next);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "rejected 4 more connections while full; accepting again");
  table.set_waiting(*next, false);
  EXPECT_FALSE(admit(table));
  EXPECT_EQ(log.size(), 3u);
}

TEST_F(SessionTableTest, EvictedBeforeAttachIsToldSo) {
  SessionTable table({1, 1});
  auto first = admit(table);
  auto second = admit(table);
  ASSERT_TRUE(second);
  auto watch =
      std::make_shared<IdleWatch>(io.get_executor(), std::chrono::hours(1), std::chrono::hours(1));
  EXPECT_FALSE(table.attach(*first, watch));
  EXPECT_TRUE(table.attach(*second, watch));
  io.poll();
  table.release(*first);
  table.release(*second);
  EXPECT_EQ(table.size(), 0u);
}

TEST_F(SessionTableTest, AHeadThatArrivesBeforeTheCloseKeepsTheConnection) {
  SessionTable table({1, 1});
  tcp::socket socket(io);
  socket.open(tcp::v4());
  auto first = admit(table);
  auto watch =
      std::make_shared<IdleWatch>(io.get_executor(), std::chrono::hours(1), std::chrono::hours(1));
  watch->watch(socket);
  ASSERT_TRUE(table.attach(*first, watch));
  auto second = admit(table);
  ASSERT_TRUE(second);
  table.set_waiting(*first, false);  // its request head came in
  io.poll();
  EXPECT_EQ(watch->end(), IdleWatch::End::None);
  EXPECT_TRUE(socket.is_open());
  // It still counts until it ends, so the table stays bounded.
  table.set_waiting(*second, false);
  EXPECT_FALSE(admit(table));
  EXPECT_EQ(table.size(), 2u);
  table.release(*first);
  EXPECT_EQ(table.size(), 1u);
}

TEST_F(SessionTableTest, LimitsConnectionsPerAddress) {
  SessionTable table({100, 2});
  auto a1 = admit(table, "10.0.0.1");
  auto a2 = admit(table, "10.0.0.1");
  EXPECT_FALSE(admit(table, "10.0.0.1"));
  EXPECT_TRUE(admit(table, "10.0.0.2"));
  EXPECT_TRUE(admit(table));  // not counted per address
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "rejected: http from peer: too many connections from 10.0.0.1");
  table.release(*a1);
  EXPECT_TRUE(admit(table, "10.0.0.1"));
}

}  // namespace
