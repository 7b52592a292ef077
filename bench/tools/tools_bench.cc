// Loopback throughput, request rate and memory of corveln side by side with direct transfers,
// haproxy in TCP and HTTP mode, privoxy and microsocks, all in one run.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/tools/bench_peers.h"
#include "tests/tools/raw_socket.h"

namespace {

using namespace corvelo::bench;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kTransferBytes = 1ull << 30;
constexpr std::size_t kDrainBuffer = 256 * 1024;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of this process (all of its threads) and of the proxy with `pid` (0: none).
// On a loopback run whose processors are all busy, throughput follows the time spent per byte.
double cpu_seconds(int pid) {
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  double seconds = static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                   static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
  if (pid <= 0) return seconds;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the parenthesised name: state is the 3rd, utime and stime the 14th and 15th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return seconds + ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The direct figure of each kind and connection count, for the ratios of the proxies.
double& direct_figure(const std::string& kind, std::int64_t connections) {
  static std::map<std::pair<std::string, std::int64_t>, double> figures;
  return figures[{kind, connections}];
}

void socks5_connect(int fd, int target_port) {
  const unsigned char greeting[3] = {5, 1, 0};
  send_all(fd, greeting, 3);
  unsigned char method[2];
  recv_exact(fd, method, 2);
  if (method[1] != 0) throw std::runtime_error("socks method refused");
  const unsigned char req[10] = {5,
                                 1,
                                 0,
                                 1,
                                 127,
                                 0,
                                 0,
                                 1,
                                 static_cast<unsigned char>(target_port >> 8),
                                 static_cast<unsigned char>(target_port & 0xff)};
  send_all(fd, req, sizeof req);
  unsigned char reply[10];
  recv_exact(fd, reply, sizeof reply);
  if (reply[1] != 0) throw std::runtime_error("socks connect refused");
}

void http_connect(int fd, int target_port) {
  const std::string target = "127.0.0.1:" + std::to_string(target_port);
  const std::string req = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
  send_all(fd, req.data(), req.size());
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos) {
    recv_exact(fd, &c, 1);
    head.push_back(c);
    if (head.size() > 4096) throw std::runtime_error("bad CONNECT answer");
  }
  if (head.find(" 200 ") == std::string::npos) throw std::runtime_error("CONNECT refused: " + head);
}

enum class Handshake { None, Socks5, HttpConnect };

// One stream of `bytes` from the source, through the given port.
std::uint64_t stream_from_source(int port, Handshake handshake, std::uint64_t bytes) {
  int fd = connect_loopback(port);
  if (handshake == Handshake::Socks5) socks5_connect(fd, peers().source.port());
  if (handshake == Handshake::HttpConnect) http_connect(fd, peers().source.port());
  send_all(fd, &bytes, sizeof bytes);
  std::vector<char> buffer(kDrainBuffer);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t r = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (r <= 0) break;
    total += static_cast<std::uint64_t>(r);
  }
  ::close(fd);
  return total;
}

// 1 GiB in all, spread over state.range(0) connections at once.
// `proxy_pid` is the process in between (0 for the direct run), whose processor time counts too.
void transfer(benchmark::State& state, int port, Handshake handshake, int proxy_pid) {
  const bool is_direct = proxy_pid == 0;
  const std::int64_t connections = state.range(0);
  const std::uint64_t each = kTransferBytes / static_cast<std::uint64_t>(connections);
  const double cpu_before = cpu_seconds(proxy_pid);
  for (auto _ : state) {
    std::atomic<std::uint64_t> got{0};
    const auto start = Clock::now();
    std::vector<std::thread> streams;
    for (std::int64_t i = 0; i < connections; ++i)
      streams.emplace_back([&] { got += stream_from_source(port, handshake, each); });
    for (auto& t : streams) t.join();
    const double seconds = seconds_since(start);
    state.SetIterationTime(seconds);
    if (got != each * static_cast<std::uint64_t>(connections))
      state.SkipWithError("short transfer");
    double& direct = direct_figure("transfer", connections);
    if (is_direct)
      direct = seconds;
    else if (direct > 0)
      state.counters["ratio_to_direct"] = direct / seconds;
  }
  // Both ends (this process) and the proxy, per GiB carried (one iteration): what the second hop
  // costs, which sets the ratio once the processors are all busy.
  state.counters["cpu_s_per_gib"] =
      (cpu_seconds(proxy_pid) - cpu_before) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(kTransferBytes) * state.iterations());
}

void BM_Transfer_Direct(benchmark::State& s) {
  transfer(s, peers().source.port(), Handshake::None, 0);
}
void BM_Transfer_Corveln_Socks5(benchmark::State& s) {
  transfer(s, peers().corveln->socks_port, Handshake::Socks5, peers().corveln->process->pid());
}
void BM_Transfer_Corveln_HttpConnect(benchmark::State& s) {
  transfer(s, peers().corveln->http_port, Handshake::HttpConnect, peers().corveln->process->pid());
}
void BM_Transfer_Haproxy_Tcp(benchmark::State& s) {
  transfer(s, peers().haproxy_source_port, Handshake::None, peers().haproxy->pid());
}
void BM_Transfer_Haproxy_TcpSplice(benchmark::State& s) {
  transfer(s, peers().haproxy_splice_source_port, Handshake::None, peers().haproxy->pid());
}
void BM_Transfer_Privoxy_HttpConnect(benchmark::State& s) {
  transfer(s, peers().privoxy_port, Handshake::HttpConnect, peers().privoxy->pid());
}
void BM_Transfer_Microsocks_Socks5(benchmark::State& s) {
  transfer(s, peers().microsocks_port, Handshake::Socks5, peers().microsocks->pid());
}

// The value of a header in a head, its name matched in any letter case as HTTP allows.
std::size_t content_length(std::string_view head) {
  constexpr std::string_view name = "\r\ncontent-length:";
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t at = 0; at + name.size() <= head.size(); ++at) {
    std::size_t i = 0;
    while (i < name.size() && lower(head[at + i]) == name[i]) ++i;
    if (i == name.size()) return std::stoul(std::string(head.substr(at + i)));
  }
  throw std::runtime_error("no length");
}

// Reads one response with a Content-Length body; what came beyond it stays in `pending`.
void read_response(int fd, std::string& pending) {
  char buf[4096];
  for (;;) {
    const auto end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      const std::size_t size = content_length(std::string_view(pending).substr(0, end + 2));
      if (pending.size() >= end + 4 + size) {
        pending.erase(0, end + 4 + size);
        return;
      }
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) throw std::runtime_error("connection ended");
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

enum class SmallGetsPeer { Direct, HaproxyTcp, Other };

// Small keep-alive GETs, one at a time on each of state.range(0) connections, for 2 s or
// 20,000 requests in all, whichever comes first. The direct and haproxy TCP figures run first,
// so the others are given as ratios to both.
void small_gets(benchmark::State& state, int port, bool absolute_form, SmallGetsPeer peer) {
  const std::int64_t connections = state.range(0);
  const std::int64_t per_connection = 20000 / connections;
  const auto budget = std::chrono::seconds(2);
  const std::string host = "127.0.0.1:" + std::to_string(peers().origin.port());
  const std::string request = "GET " + (absolute_form ? "http://" + host : std::string()) +
                              "/small HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  for (auto _ : state) {
    std::atomic<int> failures{0};
    std::atomic<std::int64_t> done{0};
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (std::int64_t c = 0; c < connections; ++c)
      clients.emplace_back([&] {
        try {
          int fd = connect_loopback(port);
          std::string pending;
          for (std::int64_t i = 0; i < per_connection && Clock::now() - start < budget; ++i) {
            send_all(fd, request.data(), request.size());
            read_response(fd, pending);
            ++done;
          }
          ::close(fd);
        } catch (const std::runtime_error&) {
          ++failures;
        }
      });
    for (auto& t : clients) t.join();
    const double seconds = seconds_since(start);
    state.SetIterationTime(seconds);
    const double rate = static_cast<double>(done) / seconds;
    state.counters["requests_per_second"] = rate;
    double& direct = direct_figure("small", connections);
    double& haproxy_tcp = direct_figure("small_haproxy_tcp", connections);
    if (peer == SmallGetsPeer::Direct) {
      direct = rate;
    } else {
      if (direct > 0) state.counters["ratio_to_direct"] = rate / direct;
      if (peer == SmallGetsPeer::HaproxyTcp)
        haproxy_tcp = rate;
      else if (haproxy_tcp > 0)
        state.counters["ratio_to_haproxy_tcp"] = rate / haproxy_tcp;
    }
    if (failures) state.SkipWithError("requests failed");
  }
}

void BM_SmallGets_Direct(benchmark::State& s) {
  small_gets(s, peers().origin.port(), false, SmallGetsPeer::Direct);
}
void BM_SmallGets_Haproxy_Tcp(benchmark::State& s) {
  small_gets(s, peers().haproxy_origin_port, false, SmallGetsPeer::HaproxyTcp);
}
void BM_SmallGets_Corveln(benchmark::State& s) {
  small_gets(s, peers().corveln->http_port, true, SmallGetsPeer::Other);
}
// HTTP mode parses every request and answer, as corveln does.
void BM_SmallGets_Haproxy_Http(benchmark::State& s) {
  small_gets(s, peers().haproxy_http_origin_port, false, SmallGetsPeer::Other);
}
void BM_SmallGets_Privoxy(benchmark::State& s) {
  small_gets(s, peers().privoxy_port, true, SmallGetsPeer::Other);
}

// Resident memory of corveln while 1,000 tunnels are open, each having carried a line.
void BM_Corveln_RssWith1000Tunnels(benchmark::State& state) {
  using corvelo::testing::RawSocket;
  Peers& p = peers();
  const int pid = p.corveln->process->pid();
  const std::string target = "127.0.0.1:" + std::to_string(p.echo.port());
  for (auto _ : state) {
    const double before = resident_mib(pid);
    std::vector<RawSocket> tunnels;
    tunnels.reserve(1000);
    for (int i = 0; i < 1000; ++i) {
      tunnels.emplace_back(p.corveln->http_port);
      tunnels.back().send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    }
    int carried = 0;
    for (auto& t : tunnels) {
      if (t.receive_exactly(39).find(" 200 ") == std::string::npos) continue;
      t.send("line\n");
      carried += t.receive_exactly(5) == "line\n";
    }
    state.counters["rss_mib"] = resident_mib(pid);
    state.counters["rss_mib_before"] = before;
    if (carried != 1000) state.SkipWithError("a tunnel did not carry its line");
  }
}

// SIGTERM to exit, which the host relies on being quick.
void BM_Corveln_SigtermToExit(benchmark::State& state) {
  for (auto _ : state) {
    TempDir dir;
    CorvelnRun run(dir, corvelo::testing::CorvelnSetup{});
    const auto start = Clock::now();
    run.process->signal(SIGTERM);
    auto status = run.process->wait_exit(std::chrono::seconds(5));
    state.SetIterationTime(seconds_since(start));
    if (!status) state.SkipWithError("did not exit");
  }
}

void transfer_args(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(50)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}
void small_args(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(50)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Transfer_Direct)->Apply(transfer_args);
BENCHMARK(BM_Transfer_Corveln_Socks5)->Apply(transfer_args);
BENCHMARK(BM_Transfer_Corveln_HttpConnect)->Apply(transfer_args);
BENCHMARK(BM_Transfer_Haproxy_Tcp)->Apply(transfer_args);
BENCHMARK(BM_Transfer_Haproxy_TcpSplice)->Apply(transfer_args);
BENCHMARK(BM_Transfer_Privoxy_HttpConnect)->Apply(transfer_args);
BENCHMARK(BM_Transfer_Microsocks_Socks5)->Apply(transfer_args);
BENCHMARK(BM_SmallGets_Direct)->Apply(small_args);
BENCHMARK(BM_SmallGets_Haproxy_Tcp)->Apply(small_args);
BENCHMARK(BM_SmallGets_Corveln)->Apply(small_args);
BENCHMARK(BM_SmallGets_Haproxy_Http)->Apply(small_args);
BENCHMARK(BM_SmallGets_Privoxy)->Apply(small_args);
BENCHMARK(BM_Corveln_RssWith1000Tunnels)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Corveln_SigtermToExit)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
