#include "tools/corveln/buffered_stream.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "tools/corveln/proxy_context.h"

namespace corveln {

asio::awaitable<bool> read_more(BufferedStream& stream, IdleWatch& watch) {
  char buffer[16 * 1024];
  auto [ec, n] = co_await stream.socket.async_read_some(asio::buffer(buffer), nothrow);
  if (ec) co_return false;
  watch.touch();
  stream.pending.append(buffer, n);
  co_return true;
}

asio::awaitable<HeadRead> read_head(BufferedStream& stream, IdleWatch& watch,
                                    std::size_t max_bytes) {
  HeadRead result;
  std::size_t searched = 0;
  for (;;) {
    // Search again only over the new bytes (and the three before them, for a split CRLF).
    std::size_t from = searched > 3 ? searched - 3 : 0;
    std::size_t end = find_head_end(std::string_view(stream.pending).substr(from));
    if (end != std::string_view::npos) {
      end += from;
      if (end > max_bytes) {
        result.status = HeadStatus::TooLarge;
        co_return result;
      }
      result.head = stream.pending.substr(0, end);
      stream.pending.erase(0, end);
      result.status = HeadStatus::Ok;
      co_return result;
    }
    searched = stream.pending.size();
    if (stream.pending.size() > max_bytes) {
      result.status = HeadStatus::TooLarge;
      co_return result;
    }
    const bool had_bytes = !stream.pending.empty();
    if (!co_await read_more(stream, watch)) {
      result.status = had_bytes ? HeadStatus::Failed : HeadStatus::Closed;
      co_return result;
    }
  }
}

asio::awaitable<bool> write_all(tcp::socket& to, std::string_view text, IdleWatch& watch) {
  auto [ec, n] = co_await asio::async_write(to, asio::buffer(text.data(), text.size()), nothrow);
  if (ec) co_return false;
  watch.touch();
  co_return true;
}

namespace {

// Copies exactly `count` bytes, first from what is pending, then from the socket.
asio::awaitable<bool> copy_exact(BufferedStream& from, tcp::socket& to, std::uint64_t count,
                                 IdleWatch& watch) {
  if (!from.pending.empty()) {
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, from.pending.size()));
    if (!co_await write_all(to, std::string_view(from.pending).substr(0, take), watch))
      co_return false;
    from.pending.erase(0, take);
    count -= take;
  }
  if (count == 0) co_return true;
  auto buffer = std::make_unique<char[]>(kRelayBufferBytes);
  while (count > 0) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, kRelayBufferBytes));
    auto [rec, n] = co_await from.socket.async_read_some(asio::buffer(buffer.get(), want), nothrow);
    if (rec) co_return false;
    watch.touch();
    if (!co_await write_all(to, std::string_view(buffer.get(), n), watch)) co_return false;
    count -= n;
  }
  co_return true;
}

// Takes one line (with its LF) out of pending, reading as needed; empty when too long or closed.
asio::awaitable<std::string> take_line(BufferedStream& from, IdleWatch& watch) {
  for (;;) {
    auto lf = from.pending.find('\n');
    if (lf != std::string::npos) {
      if (lf + 1 > kMaxChunkLineBytes) co_return std::string();
      std::string line = from.pending.substr(0, lf + 1);
      from.pending.erase(0, lf + 1);
      co_return line;
    }
    if (from.pending.size() > kMaxChunkLineBytes) co_return std::string();
    if (!co_await read_more(from, watch)) co_return std::string();
  }
}

std::optional<std::uint64_t> chunk_size_of(std::string_view line) {
  auto end = line.find_first_of(";\r\n");
  std::string_view digits = line.substr(0, end);
  while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t'))
    digits.remove_suffix(1);
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  std::uint64_t size = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return size;
}

}  // namespace

asio::awaitable<bool> forward_body(BufferedStream& from, tcp::socket& to,
                                   const BodyFraming& framing, IdleWatch& watch) {
  switch (framing.kind) {
    case BodyFraming::None:
      co_return true;
    case BodyFraming::Length:
      co_return co_await copy_exact(from, to, framing.length, watch);
    case BodyFraming::UntilClose: {
      if (!from.pending.empty()) {
        if (!co_await write_all(to, from.pending, watch)) co_return false;
        from.pending.clear();
      }
      auto buffer = std::make_unique<char[]>(kRelayBufferBytes);
      for (;;) {
        auto [rec, n] = co_await from.socket.async_read_some(
            asio::buffer(buffer.get(), kRelayBufferBytes), nothrow);
        if (rec) co_return rec == asio::error::eof;
        watch.touch();
        if (!co_await write_all(to, std::string_view(buffer.get(), n), watch)) co_return false;
      }
    }
    case BodyFraming::Chunked:
      for (;;) {
        std::string line = co_await take_line(from, watch);
        if (line.empty()) co_return false;
        auto size = chunk_size_of(line);
        if (!size) co_return false;
        if (!co_await write_all(to, line, watch)) co_return false;
        if (*size == 0) break;
        // The chunk's data and its CRLF.
        if (!co_await copy_exact(from, to, *size, watch)) co_return false;
        std::string end = co_await take_line(from, watch);
        if (end != "\r\n" && end != "\n") co_return false;
        if (!co_await write_all(to, end, watch)) co_return false;
      }
      // Trailer lines up to the blank line.
      for (int lines = 0; lines < 64; ++lines) {
        std::string trailer = co_await take_line(from, watch);
        if (trailer.empty()) co_return false;
        if (!co_await write_all(to, trailer, watch)) co_return false;
        if (trailer == "\r\n" || trailer == "\n") co_return true;
      }
      co_return false;
  }
  co_return false;
}

}  // namespace corveln
