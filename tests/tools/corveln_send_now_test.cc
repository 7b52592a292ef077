// The write that corveln tries before waiting: what it sent must leave the pieces exactly at
// the first byte not yet sent, however the socket splits them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "tools/corveln/send_now.h"

namespace {

using corveln::send_now;

struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    close(fds[0]);
    close(fds[1]);
  }
  // Everything waiting on the far end.
  std::string drain() {
    std::string out;
    char buffer[64 * 1024];
    for (ssize_t n; (n = recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
      out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }
  int fds[2] = {-1, -1};
};

std::string pattern(std::size_t size, char first) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(first + i % 23);
  return s;
}

TEST(CorvelnSendNow, ASocketThatTakesPartsLeavesThePiecesAtTheFirstUnsentByte) {
  // Sizes that end the socket's room inside the first piece, inside the second, and at once.
  for (std::size_t first_size : {std::size_t{0}, std::size_t{10}, std::size_t{300 * 1024}}) {
    SocketPair pair;
    const int small = 4096;
    ASSERT_EQ(setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const std::string first = pattern(first_size, 'a');
    const std::string second = pattern(200 * 1024, 'A');
    std::string_view a = first, b = second;
    std::string received;
    int partial_sends = 0;
    while (!send_now(pair.fds[0], a, b)) {
      ++partial_sends;
      ASSERT_LT(partial_sends, 100000) << "no progress";
      received += pair.drain();
    }
    received += pair.drain();
    EXPECT_GT(partial_sends, 0) << "the socket took everything at once: no split was tried";
    EXPECT_TRUE(a.empty() && b.empty());
    EXPECT_EQ(received, first + second) << "first piece of " << first_size << " bytes";
  }
}

TEST(CorvelnSendNow, AFailedSendLeavesThePiecesForTheWaitingWrite) {
  SocketPair pair;
  close(pair.fds[1]);
  pair.fds[1] = -1;
  const std::string text = "GET / HTTP/1.1\r\n\r\n";
  std::string_view a = text, b = "body";
  EXPECT_FALSE(send_now(pair.fds[0], a, b));  // the peer is gone: no SIGPIPE, no bytes taken
  EXPECT_EQ(a, text);
  EXPECT_EQ(b, "body");
  std::string_view none_a, none_b;
  EXPECT_TRUE(send_now(pair.fds[0], none_a, none_b)) << "nothing to send is done at once";
}

}  // namespace
