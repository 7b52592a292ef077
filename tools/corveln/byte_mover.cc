#include "tools/corveln/byte_mover.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "tools/corveln/pipe_pool.h"
#include "tools/corveln/proxy_context.h"

namespace corveln {
namespace {

constexpr unsigned kSpliceFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;

asio::awaitable<MoveResult> copy_some(tcp::socket& from, tcp::socket& to, std::size_t max,
                                      IdleWatch& watch) {
  const std::size_t size = std::min(max, kRelayBufferBytes);
  auto buffer = std::make_unique<char[]>(size);
  auto [rec, n] = co_await from.async_read_some(asio::buffer(buffer.get(), size), nothrow);
  if (rec == asio::error::eof) co_return MoveResult{MoveResult::End, 0};
  if (rec) co_return MoveResult{};
  watch.touch();
  auto [wec, m] = co_await asio::async_write(to, asio::buffer(buffer.get(), n), nothrow);
  if (wec) co_return MoveResult{};
  watch.touch();
  co_return MoveResult{MoveResult::Moved, n};
}

// Empties the pipe into `to`; false when `to` failed (the pipe may then still hold bytes).
asio::awaitable<bool> drain(Pipe& pipe, std::size_t in_pipe, tcp::socket& to, IdleWatch& watch) {
  while (in_pipe > 0) {
    if (!to.is_open()) co_return false;
    ssize_t m =
        ::splice(pipe.read_end(), nullptr, to.native_handle(), nullptr, in_pipe, kSpliceFlags);
    if (m > 0) {
      in_pipe -= static_cast<std::size_t>(m);
      watch.touch();
      continue;
    }
    if (m < 0 && errno == EINTR) continue;
    if (m < 0 && errno == EAGAIN) {
      // A destination that is full may stay so for long: where other pipes need it, the pipe's
      // memory beyond the bytes it still holds goes back to the pool meanwhile (at each wait, as
      // that need may come during one; the pipe at least halves each time it shrinks).
      PipePool::shrink(pipe, in_pipe);
      auto [wec] = co_await to.async_wait(tcp::socket::wait_write, nothrow);
      if (!wec) continue;
    }
    co_return false;
  }
  co_return true;
}

}  // namespace

asio::awaitable<MoveResult> move_some(tcp::socket& from, tcp::socket& to, std::size_t max,
                                      IdleWatch& watch) {
  max = std::min(max, kPipeBytes);
  for (;;) {
    if (!from.is_open() || !to.is_open()) co_return MoveResult{};
    // The pipe is held only while bytes are in it; waiting for bytes holds none.
    Pipe pipe = PipePool::take();
    if (!pipe) co_return co_await copy_some(from, to, max, watch);
    ssize_t n =
        ::splice(from.native_handle(), nullptr, pipe.write_end(), nullptr, max, kSpliceFlags);
    if (n == 0) {
      PipePool::give_back(std::move(pipe));
      co_return MoveResult{MoveResult::End, 0};
    }
    if (n < 0) {
      const int error = errno;
      PipePool::give_back(std::move(pipe));
      if (error == EINTR) continue;
      if (error != EAGAIN) co_return MoveResult{};
      auto [wec] = co_await from.async_wait(tcp::socket::wait_read, nothrow);
      if (wec) co_return MoveResult{};
      continue;
    }
    watch.touch();
    const std::size_t moved = static_cast<std::size_t>(n);
    if (!co_await drain(pipe, moved, to, watch)) co_return MoveResult{};
    PipePool::give_back(std::move(pipe));
    co_return MoveResult{MoveResult::Moved, moved};
  }
}

}  // namespace corveln
