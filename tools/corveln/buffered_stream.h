#pragma once

#include <cstddef>
#include <string>

#include "tools/corveln/http_head_parser.h"
#include "tools/corveln/idle_watch.h"
#include "tools/corveln/net_common.h"

namespace corveln {

// A socket with the bytes read from it but not yet used (the rest after a head, a pipelined
// request).
struct BufferedStream {
  explicit BufferedStream(tcp::socket& s) : socket(s) {}
  tcp::socket& socket;
  std::string pending;
};

enum class HeadStatus { Ok, Closed, TooLarge, Failed };

struct HeadRead {
  HeadStatus status = HeadStatus::Failed;
  std::string head;  // the head with its blank line, taken out of pending
};

// Reads until a whole head is pending, at most max_bytes of it. Closed: the peer ended the
// connection before sending anything.
asio::awaitable<HeadRead> read_head(BufferedStream& stream, IdleWatch& watch,
                                    std::size_t max_bytes);

// Reads some more bytes into pending; false at the end of the stream or on an error. Nothing
// is held for the read while the socket waits for bytes.
asio::awaitable<bool> read_more(BufferedStream& stream, IdleWatch& watch);

// Sends `head`, then one message body, framed as given, from the stream to `to`. The head
// goes out in one write with the body bytes already at hand, and the bytes are passed on as
// they came; false when either side failed or the framing was broken.
asio::awaitable<bool> forward_message(std::string_view head, BufferedStream& from, tcp::socket& to,
                                      const BodyFraming& framing, IdleWatch& watch);

// Writes the whole text; false on an error.
asio::awaitable<bool> write_all(tcp::socket& to, std::string_view text, IdleWatch& watch);

}  // namespace corveln
