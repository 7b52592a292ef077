/*
 * Sends two byte pieces in one non-blocking sendmsg and trims whatever went out from their fronts,
 * so the caller can retry with the rest.
 */
#include "tools/corveln/send_now.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>

namespace corveln {

bool send_now(int fd, std::string_view& a, std::string_view& b) {
  if (a.empty() && b.empty()) return true;
  iovec pieces[2] = {{const_cast<char*>(a.data()), a.size()},
                     {const_cast<char*>(b.data()), b.size()}};
  msghdr message{};
  message.msg_iov = pieces;
  message.msg_iovlen = 2;
  const ssize_t sent = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  // Example: a is 10 bytes and b is 20; sending 15 empties a, drops 5 from b, and returns false
  // with 15 still left in b.
  if (sent <= 0) return false;
  const std::size_t n = static_cast<std::size_t>(sent);
  if (n < a.size()) {
    a.remove_prefix(n);
    return false;
  }
  b.remove_prefix(n - a.size());
  a = {};
  return b.empty();
}

}  // namespace corveln
