#include "tools/corveln/buffered_stream.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "tools/corveln/byte_mover.h"
#include "tools/corveln/chunked_scanner.h"
#include "tools/corveln/proxy_context.h"
#include "tools/corveln/send_now.h"

namespace corveln {
namespace {

constexpr std::size_t kReadBufferBytes = 8 * 1024;

// The hot path of a request runs through these without coroutines of their own: each coroutine
// frame is too large for asio's per-thread recycling and would cost an allocation per call.

// Writes two pieces in one go; the awaitable of the write itself.
auto write_both(tcp::socket& to, std::string_view a, std::string_view b) {
  const std::array<asio::const_buffer, 2> pieces = {asio::buffer(a.data(), a.size()),
                                                    asio::buffer(b.data(), b.size())};
  return asio::async_write(to, pieces, nothrow);
}

// One read into the stream's buffer; the awaitable of the read itself. A read that finds no
// bytes is queued on the socket's registration, which needs no change (a bare wait for
// readiness would re-arm it at every wait).
auto read_some(BufferedStream& stream) {
  if (!stream.read_buffer) stream.read_buffer = std::make_unique<char[]>(kReadBufferBytes);
  return stream.socket.async_read_some(asio::buffer(stream.read_buffer.get(), kReadBufferBytes),
                                       nothrow);
}

// Keeps what a read brought; false when it failed.
bool took(BufferedStream& stream, IdleWatch& watch, const asio::error_code& ec, std::size_t n) {
  if (ec) return false;
  stream.pending.append(stream.read_buffer.get(), n);
  watch.touch();
  return true;
}

// Takes the `take` pending bytes that a write sent out of pending; false when it failed.
bool sent(BufferedStream& from, std::size_t take, IdleWatch& watch, const asio::error_code& ec) {
  if (ec) return false;
  watch.touch();
  from.pending.erase(0, take);
  return true;
}

// Sends `head` with the first `take` pending bytes, and takes those out of pending.
asio::awaitable<bool> send_with_pending(std::string_view head, BufferedStream& from,
                                        std::size_t take, tcp::socket& to, IdleWatch& watch) {
  // Sent at once where the socket takes it: no round through the event loop, which would also
  // poll the loop's descriptors once more.
  std::string_view body = std::string_view(from.pending).substr(0, take);
  if (send_now(to.native_handle(), head, body)) co_return sent(from, take, watch, {});
  auto [ec, n] = co_await write_both(to, head, body);
  co_return sent(from, take, watch, ec);
}

asio::awaitable<bool> forward_length(std::string_view head, BufferedStream& from, tcp::socket& to,
                                     std::uint64_t count, IdleWatch& watch) {
  const std::size_t take =
      static_cast<std::size_t>(std::min<std::uint64_t>(count, from.pending.size()));
  if (!co_await send_with_pending(head, from, take, to, watch)) co_return false;
  count -= take;
  while (count > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, kPipeBytes));
    const MoveResult r = co_await move_some(from.socket, to, want, watch);
    if (r.kind != MoveResult::Moved) co_return false;
    count -= r.bytes;
  }
  co_return true;
}

asio::awaitable<bool> forward_until_close(std::string_view head, BufferedStream& from,
                                          tcp::socket& to, IdleWatch& watch) {
  if (!co_await send_with_pending(head, from, from.pending.size(), to, watch)) co_return false;
  for (;;) {
    const MoveResult r = co_await move_some(from.socket, to, kPipeBytes, watch);
    if (r.kind != MoveResult::Moved) co_return r.kind == MoveResult::End;
  }
}

asio::awaitable<bool> forward_chunked(std::string_view head, BufferedStream& from, tcp::socket& to,
                                      IdleWatch& watch) {
  ChunkedScanner scanner;
  for (;;) {
    const auto body_bytes = scanner.feed(from.pending);
    if (!body_bytes) co_return false;
    if (!co_await send_with_pending(head, from, *body_bytes, to, watch)) co_return false;
    head = {};
    if (scanner.done()) co_return true;
    if (const std::uint64_t left = scanner.data_left(); left > 0) {
      // A chunk's data that has not arrived yet goes straight through.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPipeBytes));
      const MoveResult r = co_await move_some(from.socket, to, want, watch);
      if (r.kind != MoveResult::Moved) co_return false;
      scanner.skip_data(r.bytes);
    } else if (!co_await read_more(from, watch)) {
      co_return false;
    }
  }
}

}  // namespace

asio::awaitable<bool> read_more(BufferedStream& stream, IdleWatch& watch) {
  auto [ec, n] = co_await read_some(stream);
  co_return took(stream, watch, ec, n);
}

asio::awaitable<HeadStatus> read_head(BufferedStream& stream, IdleWatch& watch,
                                      std::size_t max_bytes, std::string& head) {
  std::size_t searched = 0;
  for (;;) {
    // Search again only over the new bytes (and the three before them, for a split CRLF).
    std::size_t from = searched > 3 ? searched - 3 : 0;
    std::size_t end = find_head_end(std::string_view(stream.pending).substr(from));
    if (end != std::string_view::npos) {
      end += from;
      if (end > max_bytes) co_return HeadStatus::TooLarge;
      head.assign(stream.pending, 0, end);
      stream.pending.erase(0, end);
      co_return HeadStatus::Ok;
    }
    searched = stream.pending.size();
    if (stream.pending.size() > max_bytes) co_return HeadStatus::TooLarge;
    const bool had_bytes = !stream.pending.empty();
    auto [ec, n] = co_await read_some(stream);
    if (!took(stream, watch, ec, n)) co_return had_bytes ? HeadStatus::Failed : HeadStatus::Closed;
  }
}

asio::awaitable<bool> write_all(tcp::socket& to, std::string_view text, IdleWatch& watch) {
  std::string_view none;
  if (!send_now(to.native_handle(), text, none)) {
    auto [ec, n] = co_await asio::async_write(to, asio::buffer(text.data(), text.size()), nothrow);
    if (ec) co_return false;
  }
  watch.touch();
  co_return true;
}

asio::awaitable<bool> forward_message(std::string_view head, BufferedStream& from, tcp::socket& to,
                                      const BodyFraming& framing, IdleWatch& watch) {
  // A message that is here whole (the usual small one) goes out from this frame.
  const bool whole = framing.kind == BodyFraming::None ||
                     (framing.kind == BodyFraming::Length && framing.length <= from.pending.size());
  if (whole) {
    const std::size_t take = framing.kind == BodyFraming::None ? 0 : framing.length;
    std::string_view body = std::string_view(from.pending).substr(0, take);
    if (send_now(to.native_handle(), head, body)) co_return sent(from, take, watch, {});
    auto [ec, n] = co_await write_both(to, head, body);
    co_return sent(from, take, watch, ec);
  }
  switch (framing.kind) {
    case BodyFraming::None:
    case BodyFraming::Length:
      co_return co_await forward_length(head, from, to, framing.length, watch);
    case BodyFraming::UntilClose:
      co_return co_await forward_until_close(head, from, to, watch);
    case BodyFraming::Chunked:
      co_return co_await forward_chunked(head, from, to, watch);
  }
  co_return false;
}

}  // namespace corveln
