// Loopback throughput and request rate of corveln beside Debian's microsocks and privoxy.
// 1 GiB downloads (direct, through each proxy path) and small plain-HTTP requests.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.h"
#include "tests/tools/child_process.h"
#include "tests/tools/corveln_harness.h"

namespace {

using namespace corvelo::testing;

constexpr std::uint64_t kTransferBytes = 1ull << 30;
constexpr std::size_t kIoBuffer = 256 * 1024;

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("connect failed");
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void send_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) throw std::runtime_error("send failed");
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void recv_exact(int fd, void* data, std::size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) throw std::runtime_error("recv failed");
    p += r;
    n -= static_cast<std::size_t>(r);
  }
}

// Sends kTransferBytes to every connection, then closes it.
class SourceServer {
 public:
  SourceServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      std::vector<char> buffer(kIoBuffer, 'x');
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::thread([c, &buffer] {
          std::uint64_t left = kTransferBytes;
          while (left > 0) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            ssize_t w = ::send(c, buffer.data(), n, MSG_NOSIGNAL);
            if (w <= 0) break;
            left -= static_cast<std::uint64_t>(w);
          }
          ::close(c);
        }).detach();
      }
    });
  }
  ~SourceServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A keep-alive HTTP origin that answers every request head with one small fixed response in
// a single write, so that the proxies, not the origin, set the request rate.
class TinyOrigin {
 public:
  TinyOrigin() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    std::thread([fd = fd_] {
      for (;;) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) return;
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread([c] {
          static const std::string answer =
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\nsmall "
              "answer";
          std::string pending;
          char buf[4096];
          for (;;) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            pending.append(buf, static_cast<std::size_t>(n));
            for (auto end = pending.find("\r\n\r\n"); end != std::string::npos;
                 end = pending.find("\r\n\r\n")) {
              pending.erase(0, end + 4);
              send_all(c, answer.data(), answer.size());
            }
          }
          ::close(c);
        }).detach();
      }
    }).detach();
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

void socks5_connect(int fd, int target_port) {
  const unsigned char greeting[3] = {5, 1, 0};
  send_all(fd, greeting, 3);
  unsigned char method[2];
  recv_exact(fd, method, 2);
  if (method[1] != 0) throw std::runtime_error("socks method refused");
  unsigned char req[10] = {5,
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
  std::string req = "CONNECT 127.0.0.1:" + std::to_string(target_port) +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(target_port) + "\r\n\r\n";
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

std::uint64_t drain(int fd) {
  std::vector<char> buffer(kIoBuffer);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t r = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (r <= 0) break;
    total += static_cast<std::uint64_t>(r);
  }
  return total;
}

// Everything the benchmarks run against, started once.
struct Peers {
  TempDir dir;
  SourceServer source;
  TinyOrigin origin;
  int origin_port = 0;
  std::unique_ptr<CorvelnRun> corveln;
  std::unique_ptr<ChildProcess> microsocks;
  int microsocks_port = 0;
  std::unique_ptr<ChildProcess> privoxy;
  int privoxy_port = 0;

  Peers() {
    origin_port = origin.port();

    CorvelnSetup setup;
    setup.default_acl = "{+forward-rule}\nIP-CIDR,127.0.0.0/8,DIRECT\n";
    corveln = std::make_unique<CorvelnRun>(dir, setup);

    microsocks_port = free_port();
    microsocks = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/microsocks", "-i", "127.0.0.1", "-p",
                                 std::to_string(microsocks_port)},
        std::vector<std::pair<std::string, std::string>>{}, dir / "microsocks.out");

    privoxy_port = free_port();
    dir.write("privoxy/bench.action", "{+limit-connect{1-} -block -filter}\n/\n");
    dir.write(
        "privoxy/config",
        "confdir " + (dir / "privoxy").string() + "\nlogdir " + (dir / "privoxy").string() +
            "\nactionsfile bench.action\nlisten-address 127.0.0.1:" + std::to_string(privoxy_port) +
            "\ntoggle 1\nenable-remote-toggle 0\nbuffer-limit 4096\nkeep-alive-timeout 5\n"
            "connection-sharing 1\nsocket-timeout 300\nmax-client-connections 512\n");
    privoxy = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/sbin/privoxy", "--no-daemon",
                                 (dir / "privoxy/config").string()},
        std::vector<std::pair<std::string, std::string>>{}, dir / "privoxy.out");
    if (!wait_for_port(microsocks_port, std::chrono::seconds(5)) ||
        !wait_for_port(privoxy_port, std::chrono::seconds(5)) ||
        !wait_for_port(origin_port, std::chrono::seconds(5)))
      throw std::runtime_error("a peer did not start: " + privoxy->output());
  }
};

Peers& peers() {
  static Peers p;
  return p;
}

double g_direct_seconds = 0;

enum class Path { Direct, Socks5, HttpConnect };

void transfer(benchmark::State& state, Path path, int proxy_port, bool is_direct) {
  Peers& p = peers();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int fd = connect_loopback(path == Path::Direct ? p.source.port() : proxy_port);
    if (path == Path::Socks5) socks5_connect(fd, p.source.port());
    if (path == Path::HttpConnect) http_connect(fd, p.source.port());
    const std::uint64_t got = drain(fd);
    ::close(fd);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (got != kTransferBytes) state.SkipWithError("short transfer");
    if (is_direct)
      g_direct_seconds = seconds;
    else if (g_direct_seconds > 0)
      state.counters["ratio_to_direct"] = g_direct_seconds / seconds;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(kTransferBytes) * state.iterations());
}

void BM_Transfer_Direct(benchmark::State& s) {
  transfer(s, Path::Direct, 0, true);
}
void BM_Transfer_Corveln_Socks5(benchmark::State& s) {
  transfer(s, Path::Socks5, peers().corveln->socks_port, false);
}
void BM_Transfer_Microsocks_Socks5(benchmark::State& s) {
  transfer(s, Path::Socks5, peers().microsocks_port, false);
}
void BM_Transfer_Corveln_HttpConnect(benchmark::State& s) {
  transfer(s, Path::HttpConnect, peers().corveln->http_port, false);
}
void BM_Transfer_Privoxy_HttpConnect(benchmark::State& s) {
  transfer(s, Path::HttpConnect, peers().privoxy_port, false);
}

std::size_t discard(char*, std::size_t size, std::size_t n, void*) {
  return size * n;
}

// Small GETs through a proxy from several clients, each reusing its connection.
void small_requests(benchmark::State& state, int proxy_port) {
  Peers& p = peers();
  constexpr int kClients = 4;
  constexpr int kPerClient = 1000;
  const std::string url = "http://127.0.0.1:" + std::to_string(p.origin_port) + "/small";
  const std::string proxy = proxy_port ? "http://127.0.0.1:" + std::to_string(proxy_port) : "";
  for (auto _ : state) {
    std::atomic<int> failures{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back([&] {
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
        for (int i = 0; i < kPerClient; ++i)
          if (curl_easy_perform(curl) != CURLE_OK) ++failures;
        curl_easy_cleanup(curl);
      });
    for (auto& t : clients) t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["requests_per_second"] = kClients * kPerClient / seconds;
    if (failures) state.SkipWithError("requests failed");
  }
}

void BM_SmallHttp_Direct(benchmark::State& s) {
  small_requests(s, 0);
}
void BM_SmallHttp_Corveln(benchmark::State& s) {
  small_requests(s, peers().corveln->http_port);
}
void BM_SmallHttp_Privoxy(benchmark::State& s) {
  small_requests(s, peers().privoxy_port);
}

// SIGTERM to exit, which the host relies on being quick.
void BM_Corveln_SigtermToExit(benchmark::State& state) {
  for (auto _ : state) {
    TempDir dir;
    CorvelnRun run(dir, CorvelnSetup{});
    const auto start = std::chrono::steady_clock::now();
    run.process->signal(SIGTERM);
    auto status = run.process->wait_exit(std::chrono::seconds(5));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!status) state.SkipWithError("did not exit");
  }
}

}  // namespace

BENCHMARK(BM_Transfer_Direct)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transfer_Corveln_Socks5)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transfer_Microsocks_Socks5)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transfer_Direct)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transfer_Corveln_HttpConnect)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transfer_Privoxy_HttpConnect)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallHttp_Direct)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallHttp_Corveln)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallHttp_Privoxy)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Corveln_SigtermToExit)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
