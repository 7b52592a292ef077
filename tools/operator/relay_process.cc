/*
 * Runs the SOCKS5 relay as a child process and watches it over the network. The constructor picks
 * a port, forks and execs the relay through start, then polls with accepts until the port answers
 * or the child exits. stop, which the destructor also runs, ends the child with SIGTERM and falls
 * back to SIGKILL, so pid_ is -1 whenever no child remains to be reaped.
 */
#include "tools/operator/relay_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvelo::local_operator {
namespace {

sockaddr_in socketAddress(const std::string& address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
    throw std::invalid_argument("not an IPv4 address: " + address);
  return a;
}

// Waits for the child's end for at most `limit`; true when it ended.
bool reaped(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    // ECHILD also counts as ended: the child was already reaped elsewhere, so there is nothing
    // left to wait for.
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace

int freePort(const std::string& address) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in a = socketAddress(address, 0);
  socklen_t length = sizeof a;
  // Binding to port 0 makes the kernel choose a port, and getsockname reads it back; closing the
  // socket frees it again for the relay.
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0;
  // errno is saved before close, which could overwrite it.
  int error = errno;
  close(fd);
  if (!ok) throw std::runtime_error("no free port on " + address + ": " + std::strerror(error));
  return ntohs(a.sin_port);
}

bool accepts(const std::string& address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a = socketAddress(address, port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

RelayProcess::RelayProcess(const std::string& address, int port, const std::string& exitAddress) {
  // A free port can be taken between the look and the relay's bind: then try another.
  const int attempts = port == 0 ? 3 : 1;
  for (int attempt = 1;; ++attempt) {
    port_ = port == 0 ? freePort(address) : port;
    start(address, exitAddress);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool up = false;
    while (!(up = accepts(address, port_)) && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // A child that exited, for example with 127 when execv fails, is reaped here; pid_ = -1 then
      // makes stop a no-op.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (up) return;
    stop();
    if (attempt == attempts)
      throw std::runtime_error("the relay on " + address + ":" + std::to_string(port_) +
                               " did not start");
  }
}

RelayProcess::~RelayProcess() { stop(); }

void RelayProcess::start(const std::string& address, const std::string& exitAddress) {
  std::vector<std::string> args = {kProgram, "-i", address, "-p", std::to_string(port_), "-b",
                                   exitAddress};
  // argv is built before fork, because allocating in the child is not async-signal-safe.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    // Only async-signal-safe calls here. The relay dies with this program, and gets the
    // signals the parent keeps blocked for its own wait.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Catches a parent that died before prctl ran, when the death signal would never come.
    if (getppid() != parent) _exit(1);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The relay's stdin, stdout and stderr go to /dev/null; if open fails, it keeps the parent's.
    int quiet = open("/dev/null", O_RDWR);
    if (quiet >= 0) {
      dup2(quiet, 0);
      dup2(quiet, 1);
      dup2(quiet, 2);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
}

void RelayProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // The relay gets two seconds to leave on SIGTERM before SIGKILL, after which waitpid blocks
  // until it is reaped.
  if (!reaped(pid_, std::chrono::seconds(2))) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

}  // namespace corvelo::local_operator
