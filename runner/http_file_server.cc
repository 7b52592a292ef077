#include "runner/http_file_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

namespace {

// How long the accept loop and a silent client may keep the thread from seeing a stop.
constexpr int kPollSliceMs = 50;
// How long a client may take to send its request, and to take the answer.
constexpr int kClientTimeoutMs = 5000;

[[noreturn]] void throwSystemError(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Closes the socket on the failure paths of start, keeping the error number of the failure.
[[noreturn]] void failAndClose(int& socket, const char* what) {
  int error = errno;
  ::close(socket);
  socket = -1;
  throwSystemError(error, what);
}

}  // namespace

HttpFileServer::HttpFileServer() = default;

HttpFileServer::~HttpFileServer() {
  stop();
  if (serverThread.joinable()) serverThread.join();
}

std::string HttpFileServer::readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

int HttpFileServer::start(const std::string& path, int requestedPort) {
  std::string file = readFile(path);
  std::string built = "HTTP/1.1 200 OK\r\n"
                      "Content-Type: application/x-ns-proxy-autoconfig\r\n"
                      "Content-Length: " +
                      std::to_string(file.size()) +
                      "\r\n"
                      "Connection: close\r\n"
                      "\r\n" +
                      file;
  {
    std::lock_guard<std::mutex> lock(responseMutex);
    response = std::move(built);
  }
  if (running) return port;

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) throwSystemError(errno, "Failed to create socket");
  int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)) == -1) {
    failAndClose(fd, "Failed to set socket options");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(requestedPort));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == -1) {
    failAndClose(fd, "Failed to bind socket");
  }
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == -1) {
    failAndClose(fd, "Failed to get socket name");
  }
  if (::listen(fd, 1) == -1) failAndClose(fd, "Failed to listen on socket");

  serverSocket = fd;
  port = ntohs(address.sin_port);
  // A thread of an earlier serving period has been joined by stop(); join defensively anyway.
  if (serverThread.joinable()) serverThread.join();
  running = true;
  serverThread = std::thread(&HttpFileServer::serverLoop, this);
  return port;
}

void HttpFileServer::stop() {
  if (!running) return;
  running = false;
  if (serverSocket != -1) {
    // Wakes an accept that waits; the socket itself is closed once the thread no longer uses
    // it, so that its number cannot be reused under the thread's feet.
    ::shutdown(serverSocket, SHUT_RDWR);
  }
  if (serverThread.joinable()) {
    timespec pause{0, 100 * 1000 * 1000};
    while (::nanosleep(&pause, &pause) == -1 && errno == EINTR) {
    }
    serverThread.join();
  }
  if (serverSocket != -1) {
    ::close(serverSocket);
    serverSocket = -1;
  }
}

void HttpFileServer::serverLoop() {
  const int listening = serverSocket;
  while (running) {
    pollfd waiting{listening, POLLIN, 0};
    int ready = ::poll(&waiting, 1, kPollSliceMs);
    if (!running) break;
    if (ready <= 0) continue;
    int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection == -1) continue;
    handleClient(connection);
    ::close(connection);
  }
}

void HttpFileServer::handleClient(int connection) {
  // Wait for the request in short slices so that a client that sends nothing is dropped after
  // a while and never keeps stop() from joining.
  int waited = 0;
  for (;;) {
    pollfd waiting{connection, POLLIN, 0};
    int ready = ::poll(&waiting, 1, kPollSliceMs);
    if (ready > 0) break;
    if (ready == -1 && errno != EINTR) return;
    waited += kPollSliceMs;
    if (!running || waited >= kClientTimeoutMs) return;
  }
  char request[1024];
  ssize_t received = ::recv(connection, request, 1023, MSG_DONTWAIT);
  if (received < 4 || std::string_view(request, 4) != "GET ") return;

  std::string answer;
  {
    std::lock_guard<std::mutex> lock(responseMutex);
    answer = response;
  }
  timeval sendTimeout{kClientTimeoutMs / 1000, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout));
  size_t sent = 0;
  while (sent < answer.size()) {
    // MSG_NOSIGNAL: a client that has gone away makes the send fail, not the host end.
    ssize_t n = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n == -1 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}
