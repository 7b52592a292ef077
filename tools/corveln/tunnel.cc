/*
 * Relays bytes between two sockets with one pump coroutine per direction, both sharing the same
 * IdleWatch.
 */
#include "tools/corveln/tunnel.h"

#include <asio/experimental/awaitable_operators.hpp>

#include "tools/corveln/byte_mover.h"
#include "tools/corveln/proxy_context.h"

namespace corveln {
namespace {

asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to, IdleWatch& watch) {
  asio::error_code ignored;
  for (;;) {
    const MoveResult r = co_await move_some(from, to, kPipeBytes, watch);
    // End passes the half-close on: the other socket's sending half is shut while the reverse
    // direction keeps running.
    if (r.kind == MoveResult::End) {
      to.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    if (r.kind == MoveResult::Failed) {
      // The other side is gone: nothing more can be delivered either way.
      from.close(ignored);
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<void> run_tunnel(tcp::socket& a, tcp::socket& b, IdleWatch& watch) {
  using namespace asio::experimental::awaitable_operators;
  co_await (pump(a, b, watch) && pump(b, a, watch));
}

}  // namespace corveln
