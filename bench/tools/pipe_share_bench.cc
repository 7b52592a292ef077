// The user's other programs beside a busy corveln: while corveln carries 200 connections (to
// clients that read slowly, so every one holds a pipe that waits) and the user's other
// programs already hold four fifths of the kernel's limit on the user's pipe memory, how large
// the pipes are that those programs make now (the kernel gives 8 KiB to a user past the limit,
// 64 KiB otherwise); and how many pipe ends corveln still holds once it has been idle for a
// few seconds after a burst of 200 transfers (its standard input, output and error among them,
// when those are pipes). On a machine whose limit was raised above the kernel's default of
// 16384 pages, the others leave free what they would leave under the default (a fifth of it),
// as the pressure is the same then. Root's pipes are not bound by that limit: run it as an
// ordinary user (a user id no other program runs as, e.g. through setpriv), with
// --benchmark_filter=UsersPipesBeside.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/tools/bench_peers.h"
#include "bench/tools/proxy_load.h"
#include "tools/corveln/proxy_context.h"

namespace {

using namespace corvelo::bench;

// Pipes of the bench's own, standing for the user's other programs.
class HeldPipes {
 public:
  // Grows pipes until `bytes` are held, or the kernel lets this user grow none more.
  explicit HeldPipes(std::size_t bytes) {
    while (held_ < bytes) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) break;
      fds_.insert(fds_.end(), {fds[0], fds[1]});
      const int size = ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(corveln::kPipeBytes));
      if (size < 0) break;
      held_ += static_cast<std::size_t>(size);
    }
  }
  ~HeldPipes() {
    for (int fd : fds_) ::close(fd);
  }
  std::size_t held() const { return held_; }

 private:
  std::vector<int> fds_;
  std::size_t held_ = 0;
};

// The size the kernel gives a pipe this user makes now.
std::size_t new_pipe_bytes() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
  const int size = ::fcntl(fds[1], F_GETPIPE_SZ);
  ::close(fds[0]);
  ::close(fds[1]);
  return size > 0 ? static_cast<std::size_t>(size) : 0;
}

int pipes_of(int pid) {
  int pipes = 0;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code link_error;
    const auto target = std::filesystem::read_symlink(entry.path(), link_error);
    pipes += !link_error && target.string().starts_with("pipe:");
  }
  return pipes;
}

// 200 tunnels from the source to clients that do not read for now, as slow downloads: every
// move waits with its pipe full, so corveln holds as much pipe memory as its bound lets it.
class StalledTunnels {
 public:
  StalledTunnels(int proxy_port, int source_port) {
    for (int i = 0; i < 200; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // A small receive buffer, so the bytes wait in corveln's pipes rather than here.
      const int small = 16 * 1024;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(proxy_port));
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        continue;
      }
      fds_.push_back(fd);
      socks5_connect(fd, source_port);
      const std::uint64_t asked = 1ull << 30;
      send_all(fd, &asked, sizeof asked);
    }
  }
  ~StalledTunnels() {
    for (int fd : fds_) ::close(fd);
  }
  std::size_t count() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
};

void BM_Corveln_UsersPipesBeside200Connections(benchmark::State& state) {
  if (::geteuid() == 0)
    return state.SkipWithError("run as an ordinary user: root's pipes are not bound by the limit");
  std::size_t soft_pages = 0;
  std::ifstream("/proc/sys/fs/pipe-user-pages-soft") >> soft_pages;
  if (soft_pages == 0) return state.SkipWithError("the kernel sets no limit on a user's pipes");
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t limit = soft_pages * page;
  const std::size_t left_free = std::min<std::size_t>(soft_pages, 16384) * page / 5;
  Peers& all = peers();
  const int core = all.corveln->process->pid();
  std::size_t smallest = SIZE_MAX;
  double short_share = 0;
  int idle_pipes = 0, busiest = 0;
  for (auto _ : state) {
    {
      HeldPipes others(limit - left_free);
      StalledTunnels tunnels(all.corveln->socks_port, all.source.port());
      if (tunnels.count() != 200) return state.SkipWithError("not every tunnel was made");
      int samples = 0, short_samples = 0;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (std::chrono::steady_clock::now() < end) {
        const std::size_t size = new_pipe_bytes();
        smallest = std::min(smallest, size);
        ++samples;
        short_samples += size < 64 * 1024;
        busiest = std::max(busiest, pipes_of(core));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      short_share = static_cast<double>(short_samples) / samples;
      state.counters["others_held_mib"] = static_cast<double>(others.held()) / (1 << 20);
    }
    // A burst with the limit free, then a few idle seconds.
    run_transfer(all.corveln->socks_port, Handshake::Socks5, 200, core);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    idle_pipes = pipes_of(core);
  }
  state.counters["users_new_pipe_kib_min"] = static_cast<double>(smallest) / 1024;
  state.counters["users_pipes_under_64kib"] = short_share;
  state.counters["core_pipe_ends_busiest"] = busiest;
  state.counters["core_pipe_ends_after_5s_idle"] = idle_pipes;
}
BENCHMARK(BM_Corveln_UsersPipesBeside200Connections)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
