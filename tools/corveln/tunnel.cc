#include "tools/corveln/tunnel.h"

#include <fcntl.h>
#include <unistd.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <cerrno>
#include <memory>

#include "tools/corveln/proxy_context.h"

namespace corveln {
namespace {

// Plain copy through a user-space buffer: the fallback when no pipe can be had.
asio::awaitable<void> copy_pump(tcp::socket& from, tcp::socket& to, IdleWatch& watch) {
  auto buffer = std::make_unique<char[]>(kRelayBufferBytes);
  for (;;) {
    auto [rec, n] =
        co_await from.async_read_some(asio::buffer(buffer.get(), kRelayBufferBytes), nothrow);
    if (rec) break;
    watch.touch();
    auto [wec, m] = co_await asio::async_write(to, asio::buffer(buffer.get(), n), nothrow);
    if (wec) {
      // The other side is gone: nothing more can be delivered either way.
      asio::error_code ignored;
      from.close(ignored);
      co_return;
    }
    watch.touch();
  }
  asio::error_code ignored;
  to.shutdown(tcp::socket::shutdown_send, ignored);
}

struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
};

// Moves bytes socket -> pipe -> socket with splice(2), so the payload never crosses into user
// space; this is what lets a tunnel run near the speed of a direct connection.
asio::awaitable<void> splice_pump(tcp::socket& from, tcp::socket& to, IdleWatch& watch,
                                  Pipe& pipe) {
  constexpr unsigned flags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
  asio::error_code ec;
  from.native_non_blocking(true, ec);
  to.native_non_blocking(true, ec);
  bool failed = false;
  for (;;) {
    if (!from.is_open() || !to.is_open()) {
      failed = true;
      break;
    }
    ssize_t n = ::splice(from.native_handle(), nullptr, pipe.fds[1], nullptr, kPipeBytes, flags);
    if (n == 0) break;  // end of stream
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        failed = true;
        break;
      }
      auto [wec] = co_await from.async_wait(tcp::socket::wait_read, nothrow);
      if (wec) {
        failed = true;
        break;
      }
      continue;
    }
    watch.touch();
    std::size_t in_pipe = static_cast<std::size_t>(n);
    while (in_pipe > 0) {
      if (!to.is_open()) {
        failed = true;
        break;
      }
      ssize_t m = ::splice(pipe.fds[0], nullptr, to.native_handle(), nullptr, in_pipe, flags);
      if (m > 0) {
        in_pipe -= static_cast<std::size_t>(m);
        watch.touch();
        continue;
      }
      if (m < 0 && errno == EINTR) continue;
      if (m < 0 && errno == EAGAIN) {
        auto [wec] = co_await to.async_wait(tcp::socket::wait_write, nothrow);
        if (!wec) continue;
      }
      failed = true;
      break;
    }
    if (failed) break;
  }
  if (failed) {
    // The other side is gone: nothing more can be delivered either way.
    from.close(ec);
    co_return;
  }
  to.shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to, IdleWatch& watch) {
  Pipe pipe;
  if (::pipe2(pipe.fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    co_await copy_pump(from, to, watch);
    co_return;
  }
  ::fcntl(pipe.fds[1], F_SETPIPE_SZ, static_cast<int>(kPipeBytes));
  co_await splice_pump(from, to, watch, pipe);
}

}  // namespace

asio::awaitable<void> run_tunnel(tcp::socket& a, tcp::socket& b, IdleWatch& watch) {
  using namespace asio::experimental::awaitable_operators;
  co_await (pump(a, b, watch) && pump(b, a, watch));
}

}  // namespace corveln
