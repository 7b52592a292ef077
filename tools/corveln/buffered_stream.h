#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "tools/corveln/http_head_parser.h"
#include "tools/corveln/idle_watch.h"
#include "tools/corveln/net_common.h"

namespace corveln {

// A socket with the bytes read from it but not yet used (the rest after a head, a pipelined
// request).
struct BufferedStream {
  explicit BufferedStream(tcp::socket& s) : socket(s) {}
  // Frees the read buffer once the stream only moves bytes through (a tunnel), so an idle
  // tunnel holds none.
  void drop_read_buffer() { read_buffer.reset(); }
  tcp::socket& socket;
  std::string pending;
  // What a read lands in, made at the first read and kept for the next ones.
  std::unique_ptr<char[]> read_buffer;
};

enum class HeadStatus { Ok, Closed, TooLarge, Failed };

// Reads until a whole head is pending, at most max_bytes of it, and moves it with its blank
// line out of pending into `head` (whose room is kept from one head to the next). Closed: the
// peer ended the connection before sending anything.
asio::awaitable<HeadStatus> read_head(BufferedStream& stream, IdleWatch& watch,
                                      std::size_t max_bytes, std::string& head);

// Reads some more bytes into pending; false at the end of the stream or on an error. The read
// waits for the socket's readiness in the event loop's standing registration, and after a
// read that emptied the socket the next one is not tried before new bytes have come.
asio::awaitable<bool> read_more(BufferedStream& stream, IdleWatch& watch);

// Sends `head`, then one message body, framed as given, from the stream to `to`. The head
// goes out in one write with the body bytes already at hand, and the bytes are passed on as
// they came; false when either side failed or the framing was broken.
asio::awaitable<bool> forward_message(std::string_view head, BufferedStream& from, tcp::socket& to,
                                      const BodyFraming& framing, IdleWatch& watch);

// Writes the whole text; false on an error.
asio::awaitable<bool> write_all(tcp::socket& to, std::string_view text, IdleWatch& watch);

}  // namespace corveln
