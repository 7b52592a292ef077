/*
 * Tests HttpFileServer, which serves one PAC file over HTTP on 127.0.0.1. Most tests talk to it
 * through raw sockets so the exact bytes of each answer can be compared. Each test writes a file
 * into a TempDir, starts a server on port 0 to get a free port, and compares answers with
 * expectedResponse, the one 200 answer expected for any GET. Other tests cover time limits for
 * silent and trickling clients, port ownership, restarts, binding to loopback alone, and
 * descriptor leaks counted through /proc/self/fd.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.h"
#include "host_test_support.h"
#include "runner/http_file_server.h"

using corvelo::testing::TempDir;
using host_test::rawHttp;

namespace {

// The expected answer has exactly these headers in this order, and Content-Length counts body
// bytes: the body "first" gives Content-Length: 5.
std::string expectedResponse(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Entries . and .. are skipped; the descriptor opendir itself holds is counted too, which cancels
// out when two counts are compared.
int openDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

// The body mixes \r\n and \n line ends, so any change of line ends on the way shows in the
// comparison.
const std::string kPac = "function FindProxyForURL(url, host) {\r\n  return \"DIRECT\";\n}\n";

}  // namespace

TEST(HttpFileServer, BothGetFormsGetTheWholeFileWhateverThePath) {
  TempDir dir;
  dir.write("auto.pac", kPac);
  HttpFileServer server;
  // Port 0 lets the server take a free port and return it, so tests do not clash.
  int port = server.start((dir / "auto.pac").string(), 0);
  ASSERT_GT(port, 0);
  // Any path, HTTP/1.0 or 1.1, and bare \n line ends all get the same full answer.
  for (const std::string& request :
       {std::string("GET /pac HTTP/1.1\r\nHost: x\r\n\r\n"), std::string("GET / HTTP/1.0\r\n\r\n"),
        std::string("GET /anything/else?q=1 HTTP/1.1\r\n\r\n"),
        std::string("GET / HTTP/1.0\n\n")}) {
    EXPECT_EQ(rawHttp(port, request), expectedResponse(kPac)) << request;
  }
  // A head that the client ends by closing its side, however short, is judged by what came.
  EXPECT_EQ(rawHttp(port, "GET ", "127.0.0.1", true), expectedResponse(kPac));
  EXPECT_EQ(rawHttp(port, "GET /pac HTTP/1.1\r\n", "127.0.0.1", true), expectedResponse(kPac));
}

TEST(HttpFileServer, ARequestSplitAcrossTwoPacketsIsAnswered) {
  TempDir dir;
  dir.write("auto.pac", kPac);
  HttpFileServer server;
  int port = server.start((dir / "auto.pac").string(), 0);
  int client = host_test::connectTo(port);
  ASSERT_NE(client, -1);
  int one = 1;
  // TCP_NODELAY sends each part as soon as it is written, and the 50 ms pause keeps the two parts
  // apart, so the server must join a head that arrives in two pieces.
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  send(client, "GET /pac HT", 11, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  send(client, "TP/1.1\r\nHost: x\r\n\r\n", 21, 0);
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(client, buffer, sizeof(buffer), 0)) > 0) answer.append(buffer, n);
  close(client);
  EXPECT_EQ(answer, expectedResponse(kPac));
}

TEST(HttpFileServer, SilentClientsBesideAFetchDoNotDelayIt) {
  TempDir dir;
  dir.write("auto.pac", kPac);
  HttpFileServer server;
  int port = server.start((dir / "auto.pac").string(), 0);
  std::vector<int> silent;
  // Four connections are open before the fetch and never send a full head, so the fetch must not
  // wait on them in turn.
  for (int i = 0; i < 4; ++i) silent.push_back(host_test::connectTo(port));
  // One that has sent half a head and then nothing more.
  send(silent[0], "GET / HT", 8, 0);
  // The pause lets the server accept the silent connections and read the half head before the
  // fetch starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The limit of 100 ms is far below any idle allowance, so the fetch is served beside the silent
  // ones, not after them.
  const auto begin = std::chrono::steady_clock::now();
  auto answer = rawHttp(port, "GET /pac HTTP/1.1\r\n\r\n");
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(answer, expectedResponse(kPac));
  EXPECT_LT(took, std::chrono::milliseconds(100));
  for (int fd : silent) close(fd);
}

TEST(HttpFileServer, ConnectionsBeyondThePlacesTakeTheIdlestOnesPlaceAndAFetchGetsInAtOnce) {
  TempDir dir;
  dir.write("auto.pac", kPac);
  HttpFileServer server;
  int port = server.start((dir / "auto.pac").string(), 0);
  // More silent connections than the server has places, and than its listen queue holds.
  std::vector<int> silent;
  for (int i = 0; i < 48; ++i) silent.push_back(host_test::connectTo(port));
  const auto begin = std::chrono::steady_clock::now();
  auto answer = rawHttp(port, "GET /pac HTTP/1.1\r\n\r\n");
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(answer, expectedResponse(kPac));
  // Far below the time a silent connection may hold its place.
  EXPECT_LT(took, std::chrono::seconds(1));
  // The oldest silent ones made way: closed unanswered.
  timeval timeout{5, 0};
  setsockopt(silent[0], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  char byte;
  EXPECT_EQ(recv(silent[0], &byte, 1, 0), 0);
  for (int fd : silent) close(fd);
}

// Connects, sends `first`, then one byte every `every` (never when zero); how long until the
// server closed the connection unanswered (an answer or 10 s gives nullopt).
std::optional<std::chrono::milliseconds> closedAfter(int port, const std::string& first,
                                                     std::chrono::milliseconds every) {
  int client = host_test::connectTo(port);
  if (client == -1) return std::nullopt;
  send(client, first.data(), first.size(), 0);
  const auto begin = std::chrono::steady_clock::now();
  std::optional<std::chrono::milliseconds> took;
  // With a trickle every 50 ms, the 10 s check ends the loop well before 1000 rounds.
  for (int round = 0; round < 1000; ++round) {
    pollfd wait{client, POLLIN, 0};
    // A zero period means one wait of 10 s with nothing sent; otherwise each wait lasts one
    // trickle period.
    const int wait_ms = every.count() > 0 ? static_cast<int>(every.count()) : 10000;
    if (poll(&wait, 1, wait_ms) == 1) {
      char byte;
      // A server that closes with bytes of ours still unread resets rather than ends.
      const ssize_t got = recv(client, &byte, 1, 0);
      // Only an orderly end or a reset counts as closed unanswered; a byte of answer breaks out
      // with took still empty, which gives nullopt.
      if (got == 0 || (got < 0 && errno == ECONNRESET)) {
        took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - begin);
      }
      break;
    }
    // A silent client stops after its single wait and a trickling one stops past 10 s, so took
    // stays empty when the server never closes.
    if (every.count() == 0 || std::chrono::steady_clock::now() - begin > std::chrono::seconds(10))
      break;
    // MSG_NOSIGNAL keeps a write after the server has closed from raising SIGPIPE in the test
    // process.
    send(client, "x", 1, MSG_NOSIGNAL);
  }
  close(client);
  return took;
}

TEST(HttpFileServer, AConnectionIsClosedUnansweredAfterItsIdleLimitOrItsWholeTime) {
  TempDir dir;
  dir.write("auto.pac", kPac);
  using std::chrono::milliseconds;
  HttpFileServer::Limits limits;
  // The trickle comes eight times within the idle limit, so a busy machine that wakes the
  // client late still keeps it alive.
  limits.idle = milliseconds(400);
  limits.whole = milliseconds(1600);
  HttpFileServer server(limits);
  int port = server.start((dir / "auto.pac").string(), 0);
  // Silent from the start, and silent after half a head.
  for (const std::string& first : {std::string(), std::string("GET / HT")}) {
    // With nothing more sent, the close must come from the idle limit: no sooner than 400 ms less
    // 20 ms of timer slack, and before the 1600 ms whole limit.
    auto took = closedAfter(port, first, milliseconds(0));
    ASSERT_TRUE(took) << first;
    EXPECT_GE(*took, limits.idle - milliseconds(20)) << first;
    EXPECT_LT(*took, limits.whole) << first;
  }
  // One that trickles a byte well within the idle limit, but never ends its head.
  auto took = closedAfter(port, "GET / HT", milliseconds(50));
  ASSERT_TRUE(took);
  // The trickle keeps the connection from being idle, so the close is expected at the 1600 ms
  // whole limit, with 1.5 s allowed for a late wake-up.
  EXPECT_GE(*took, limits.whole - milliseconds(20));
  EXPECT_LT(*took, limits.whole + milliseconds(1500));
}

TEST(HttpFileServer, ThePortIsThisServersAloneNotSharedWithAnotherListenerOfTheSameUser) {
  TempDir dir;
  dir.write("auto.pac", kPac);
  HttpFileServer first;
  const int port = first.start((dir / "auto.pac").string(), 0);
  HttpFileServer second;
  // Asking for the port the first server holds must fail with EADDRINUSE and leave the second
  // server stopped.
  try {
    second.start((dir / "auto.pac").string(), port);
    ADD_FAILURE() << "a second server listens on the same port";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EADDRINUSE);
  }
  EXPECT_FALSE(second.isRunning());
  // Nor does a plain listener of ours get it beside the server.
  int other = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  // Even with SO_REUSEPORT and SO_REUSEADDR set, this user's socket must fail to bind or listen on
  // the server's port.
  setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
  setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  EXPECT_FALSE(bind(other, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
               listen(other, 1) == 0);
  close(other);
  // Twenty fetches in a row must all get the file from the first server.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(rawHttp(port, "GET / HTTP/1.1\r\n\r\n"), expectedResponse(kPac));
  }
}

TEST(HttpFileServer, ARealHttpClientReadsThePacFile) {
  TempDir dir;
  dir.write("auto.pac", kPac);
  HttpFileServer server;
  int port = server.start((dir / "auto.pac").string(), 0);
  httplib::Client client("127.0.0.1", port);
  // The 5 s read time-out keeps a server that never answers from hanging the test.
  client.set_read_timeout(5, 0);
  auto result = client.Get("/pac");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, kPac);
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/x-ns-proxy-autoconfig");
}

TEST(HttpFileServer, OtherRequestsAreClosedUnanswered) {
  TempDir dir;
  dir.write("auto.pac", kPac);
  HttpFileServer server;
  int port = server.start((dir / "auto.pac").string(), 0);
  // Only an exact upper-case GET followed by a space is served; another method, lower case, GET
  // alone, GETX and an empty request are each closed with no bytes, the client having shut its
  // side so the server holds the whole request.
  for (const char* request : {"POST /pac HTTP/1.1\r\n\r\n", "get /pac HTTP/1.1\r\n\r\n", "GET",
                              "GETX / HTTP/1.1\r\n\r\n", "HEAD / HTTP/1.1\r\n\r\n", ""}) {
    auto answer = rawHttp(port, request, "127.0.0.1", true);
    // A connection must still open, since nullopt would mean a refusal; the answer must be the
    // empty string.
    ASSERT_TRUE(answer) << request;
    EXPECT_EQ(*answer, "") << request;
  }
  // The server still answers afterwards.
  EXPECT_EQ(rawHttp(port, "GET / HTTP/1.1\r\n\r\n"), expectedResponse(kPac));
}

TEST(HttpFileServer, MissingFileIsServedWithLengthZero) {
  TempDir dir;
  HttpFileServer server;
  // Starting on a file that does not exist still succeeds, and each fetch gets the normal 200 with
  // an empty body.
  int port = server.start((dir / "missing.pac").string(), 0);
  EXPECT_EQ(rawHttp(port, "GET /pac HTTP/1.1\r\n\r\n"), expectedResponse(""));
}

TEST(HttpFileServer, SecondStartRefreshesContentOnTheSamePortWithoutANewSocket) {
  TempDir dir;
  dir.write("a.pac", "first");
  dir.write("b.pac", "second, longer\n");
  HttpFileServer server;
  int port = server.start((dir / "a.pac").string(), 0);
  EXPECT_EQ(rawHttp(port, "GET / HTTP/1.1\r\n\r\n"), expectedResponse("first"));
  int descriptors = openDescriptors();
  // A start on a running server keeps its port and socket whatever port is asked: 0 and port + 1
  // both return the old port, and the descriptor count stays the same.
  EXPECT_EQ(server.start((dir / "b.pac").string(), 0), port);
  EXPECT_EQ(server.start((dir / "b.pac").string(), port + 1), port);
  EXPECT_EQ(openDescriptors(), descriptors);
  // The new file is served at once, with its own length.
  EXPECT_EQ(rawHttp(port, "GET / HTTP/1.1\r\n\r\n"), expectedResponse("second, longer\n"));
}

TEST(HttpFileServer, StopIdleIsHarmlessAndAStoppedServerStartsAgain) {
  TempDir dir;
  dir.write("auto.pac", kPac);
  HttpFileServer server;
  // stop on a server that was never started must do nothing.
  server.stop();
  int port = server.start((dir / "auto.pac").string(), 0);
  server.stop();
  server.stop();
  EXPECT_FALSE(server.isRunning());
  // After stop nothing listens on the port, so the connection is refused and rawHttp gives
  // nullopt.
  EXPECT_FALSE(rawHttp(port, "GET / HTTP/1.1\r\n\r\n"));  // refused
  // The same port can be taken again at once.
  EXPECT_EQ(server.start((dir / "auto.pac").string(), port), port);
  EXPECT_EQ(rawHttp(port, "GET / HTTP/1.1\r\n\r\n"), expectedResponse(kPac));
}

// The user's routing rules are not served to the network: only 127.0.0.1, where the desktop
// fetches them, answers.
TEST(HttpFileServer, AnswersOn127001AloneNotOnTheMachinesOtherAddresses) {
  TempDir dir;
  dir.write("auto.pac", kPac);
  HttpFileServer server;
  int port = server.start((dir / "auto.pac").string(), 0);
  EXPECT_EQ(rawHttp(port, "GET / HTTP/1.1\r\n\r\n"), expectedResponse(kPac));
  // 127.0.0.2 reaches a socket bound to the any-address, and every address of an interface
  // would too.
  std::vector<std::string> others{"127.0.0.2"};
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) == 0) {
    for (ifaddrs* i = interfaces; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN];
      const auto* address = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
      inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text));
      if (std::string(text) != "127.0.0.1") others.push_back(text);
    }
    freeifaddrs(interfaces);
  }
  for (const auto& other : others) {
    // Each must fail to connect; a connection that opens but gets no answer still fails the check,
    // since rawHttp then gives a string.
    EXPECT_FALSE(rawHttp(port, "GET / HTTP/1.1\r\n\r\n", other.c_str())) << other;
  }
}

TEST(HttpFileServer, BusyPortIsASystemErrorAndLeavesTheServerIdle) {
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  socklen_t length = sizeof(address);
  getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
  // getsockname gives the port the kernel chose, and ntohs turns it into host order.
  int busyPort = ntohs(address.sin_port);

  TempDir dir;
  HttpFileServer server;
  // The count is taken before the failed start, so a socket it left open would show as one more
  // descriptor.
  int descriptors = openDescriptors();
  try {
    server.start((dir / "auto.pac").string(), busyPort);
    FAIL() << "start on a busy port succeeded";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EADDRINUSE);
    // The message is the fixed prefix followed by the system's text for EADDRINUSE.
    EXPECT_EQ(std::string(error.what()),
              std::string("Failed to bind socket: ") + std::strerror(EADDRINUSE));
  }
  EXPECT_FALSE(server.isRunning());
  EXPECT_EQ(openDescriptors(), descriptors);
  close(blocker);
  // Once the blocker is closed, the same server object starts on a fresh port.
  EXPECT_GT(server.start((dir / "auto.pac").string(), 0), 0);
}

TEST(HttpFileServer, ASilentClientDoesNotHoldUpStopOrTheDestructor) {
  TempDir dir;
  dir.write("auto.pac", kPac);
  // Runs once through stop and once through destroying the server, each time with a connected
  // client that sends nothing.
  for (bool viaDestructor : {false, true}) {
    auto server = std::make_unique<HttpFileServer>();
    int port = server->start((dir / "auto.pac").string(), 0);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    auto begin = std::chrono::steady_clock::now();
    if (viaDestructor) {
      // reset destroys the server here, so the time measured is the destructor's.
      server.reset();
    } else {
      server->stop();
    }
    // Well below the server's own 5 s allowance for a request.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    char byte;
    // The client then sees the connection ended or reset: recv gives 0 or -1, never data.
    EXPECT_LE(recv(client, &byte, 1, 0), 0);
    close(client);
  }
}

TEST(HttpFileServer, AClientThatVanishesNeverEndsTheHost) {
  TempDir dir;
  // At 8 MiB the body is far larger than the socket buffers, so the server is still sending when
  // each client goes away.
  std::string big(8 * 1024 * 1024, 'x');
  dir.write("big.pac", big);
  HttpFileServer server;
  int port = server.start((dir / "big.pac").string(), 0);
  for (int i = 0; i < 3; ++i) {
    int client = socket(AF_INET, SOCK_STREAM, 0);
    int small = 1;
    // A tiny receive buffer leaves most of the answer unread, so the close below finds data still
    // pending.
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    send(client, "GET / HTTP/1.1\r\n\r\n", 18, 0);
    char some[100];
    // One read shows that the answer has begun before the client closes.
    recv(client, some, sizeof(some), 0);
    // Closing with unread data resets the connection under the server's send.
    close(client);
  }
  // A later client still gets the whole file, so neither the resets nor a SIGPIPE from them ended
  // the process.
  auto answer = rawHttp(port, "GET / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->size(), expectedResponse(big).size());
}

TEST(HttpFileServer, ReadFileKeepsBytesUnchanged) {
  TempDir dir;
  // Nine bytes with \r\n, a lone \n, a NUL and the byte 0xff; the length is passed so the NUL does
  // not end the string.
  std::string bytes("a\r\nb\n\0c\xff", 9);
  dir.write("f", bytes);
  EXPECT_EQ(HttpFileServer::readFile((dir / "f").string()), bytes);
  // A missing file reads as an empty string, not an error.
  EXPECT_EQ(HttpFileServer::readFile((dir / "none").string()), "");
}
