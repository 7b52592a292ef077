/*
 * Starts the local servers the benchmarks drive: an in-process source that streams as many bytes
 * as each client asks for, a tiny keep-alive HTTP origin, and child processes for microsocks,
 * privoxy and haproxy, whose config files are first written into the temporary directory, beside
 * the corveln runs. The socket helpers here serve both those servers and the load code. peers()
 * builds it all on first use and keeps it until exit.
 */
#include "bench/tools/bench_peers.h"

#include "tests/tools/raw_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace corvelo::bench {
namespace {

constexpr std::size_t kIoBuffer = 256 * 1024;

int listen_loopback(int backlog, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, backlog) != 0)
    throw std::runtime_error("cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// The count arrives as eight raw bytes in host order, as the clients here send it. A client that
// closes before all eight arrive makes recv_exact throw, and the connection is just closed.
void serve_source(int c) {
  std::uint64_t left = 0;
  try {
    recv_exact(c, &left, sizeof left);
  } catch (const std::runtime_error&) {
    ::close(c);
    return;
  }
  std::vector<char> buffer(kIoBuffer, 'x');
  while (left > 0) {
    // At most one buffer per send: 600 KiB asked goes as 256, 256 and 88 KiB, with more sends when
    // some take only part.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    ssize_t w = ::send(c, buffer.data(), n, MSG_NOSIGNAL);
    // A failed or zero send, as when the client has gone, ends the stream.
    if (w <= 0) break;
    left -= static_cast<std::uint64_t>(w);
  }
  ::close(c);
}

// Answers once per complete head found in the buffered bytes, so heads that arrive in one read
// each get an answer, and a head split across reads waits for its end.
void serve_tiny(int c) {
  int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  static const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\nsmall answer";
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
}

}  // namespace

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Loops because send may take only part; zero or an error throws, and MSG_NOSIGNAL turns a closed
// peer into an error rather than SIGPIPE.
void send_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) throw std::runtime_error("send failed");
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// The peer closing (recv returns 0) before n bytes arrive throws just as an error does.
void recv_exact(int fd, void* data, std::size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) throw std::runtime_error("recv failed");
    p += r;
    n -= static_cast<std::size_t>(r);
  }
}

SourceServer::SourceServer() {
  fd_ = listen_loopback(256, port_);
  // Each connection gets its own detached thread; accept4 failing, as after the destructor's
  // shutdown, ends the loop.
  thread_ = std::thread([this] {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::thread(serve_source, c).detach();
    }
  });
}

// shutdown wakes the blocked accept4, so the listening thread returns and can be joined.
SourceServer::~SourceServer() {
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  thread_.join();
}

TinyOrigin::TinyOrigin() {
  fd_ = listen_loopback(256, port_);
  std::thread([fd = fd_] {
    for (;;) {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::thread(serve_tiny, c).detach();
    }
  }).detach();
}

// dir, source, origin and echo are built before this body runs, so their ports are known when the
// configs below are written.
Peers::Peers() {
  // A thousand tunnels take two thousand descriptors here, and as many in the echo server.
  corvelo::testing::allow_descriptors(8192);
  using corvelo::testing::free_port;
  using corvelo::testing::wait_for_port;
  using Env = std::vector<std::pair<std::string, std::string>>;
  corvelo::testing::CorvelnSetup setup;
  setup.default_acl = "{+forward-rule}\nIP-CIDR,127.0.0.0/8,DIRECT\n";
  // CORVELN_BENCH_PIPE_USER_PAGES: the user's pipe limit the corvelns read at start, as on a
  // machine set otherwise (the kernel's default where this one's was raised). Each runs in a
  // mount namespace of its own where the file reads that value; the machine's stays as it is.
  if (const char* pages = std::getenv("CORVELN_BENCH_PIPE_USER_PAGES"); pages && *pages) {
    // In the script, $0 is this file's path, which is bound over the /proc file inside the new
    // namespace before exec.
    dir.write("pipe-user-pages-soft", std::string(pages) + "\n");
    setup.launcher = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                      "mount --bind \"$0\" /proc/sys/fs/pipe-user-pages-soft && exec \"$@\"",
                      (dir / "pipe-user-pages-soft").string()};
  }
  corveln = std::make_unique<CorvelnRun>(dir, setup);
  if (const char* other = std::getenv("CORVELN_BENCH_OTHER"); other && *other) {
    // The second build reuses setup, so it gets the same rules and the same pipe-limit launcher;
    // only the program differs.
    setup.program = other;
    other_corveln = std::make_unique<CorvelnRun>(other_dir, setup);
  }

  microsocks_port = free_port();
  microsocks = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/microsocks", "-i", "127.0.0.1", "-p",
                               std::to_string(microsocks_port)},
      Env{}, dir / "microsocks.out");

  privoxy_port = free_port();
  // Allows CONNECT to any port and turns off blocking and filtering for every URL.
  dir.write("privoxy/bench.action", "{+limit-connect{1-} -block -filter}\n/\n");
  dir.write(
      "privoxy/config",
      "confdir " + (dir / "privoxy").string() + "\nlogdir " + (dir / "privoxy").string() +
          "\nactionsfile bench.action\nlisten-address 127.0.0.1:" + std::to_string(privoxy_port) +
          "\ntoggle 1\nenable-remote-toggle 0\nbuffer-limit 4096\nkeep-alive-timeout 5\n"
          "connection-sharing 1\nsocket-timeout 300\nmax-client-connections 512\n");
  privoxy =
      std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/sbin/privoxy", "--no-daemon",
                                                              (dir / "privoxy/config").string()},
                                     Env{}, dir / "privoxy.out");

  haproxy_source_port = free_port();
  haproxy_splice_source_port = free_port();
  haproxy_origin_port = free_port();
  haproxy_http_origin_port = free_port();
  auto frontend = [](const std::string& name, int port, int target, const std::string& extra) {
    return "listen " + name + "\n  bind 127.0.0.1:" + std::to_string(port) + "\n" + extra +
           "  server s 127.0.0.1:" + std::to_string(target) + "\n";
  };
  // max keeps nbthread at least 1, as hardware_concurrency may report 0.
  dir.write("haproxy.cfg",
            "global\n  maxconn 4000\n  nbthread " +
                std::to_string(std::max(1u, std::thread::hardware_concurrency())) +
                "\ndefaults\n  mode tcp\n  timeout connect 5s\n  timeout client 300s\n"
                "  timeout server 300s\n" +
                frontend("source", haproxy_source_port, source.port(), "") +
                frontend("source_splice", haproxy_splice_source_port, source.port(),
                         "  option splice-auto\n") +
                frontend("origin", haproxy_origin_port, origin.port(), "") +
                frontend("origin_http", haproxy_http_origin_port, origin.port(),
                         "  mode http\n  option http-keep-alive\n  http-reuse always\n"));
  haproxy = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/sbin/haproxy", "-db", "-f", (dir / "haproxy.cfg").string()},
      Env{}, dir / "haproxy.out");

  // Waits up to five seconds per listed port; a timeout throws with privoxy's and haproxy's
  // output.
  for (int port : {microsocks_port, privoxy_port, haproxy_source_port, haproxy_origin_port,
                   haproxy_http_origin_port})
    if (!wait_for_port(port, std::chrono::seconds(5)))
      throw std::runtime_error("a peer did not start: " + privoxy->output() + haproxy->output());
}

Peers& peers() {
  // Built on the first call, once even across threads, and shared by every later call until exit.
  static Peers p;
  return p;
}

double resident_mib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // VmRSS is given in kB: "VmRSS:   20480 kB" gives stod of " 20480 kB", which is 20480, then 20
  // MiB. When no such line is found, the result is 0.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

}  // namespace corvelo::bench
