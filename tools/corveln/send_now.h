#pragma once

#include <string_view>

namespace corveln {

// Sends what the socket `fd` takes at once, without waiting, and drops the sent bytes from the
// front of the two pieces; true when nothing is left. A write that completes here costs no
// round through the event loop. A failure (would block, reset, closed) leaves the pieces as
// they are for the waiting write, which meets the failure again and reports it.
bool send_now(int fd, std::string_view& a, std::string_view& b);

}  // namespace corveln
