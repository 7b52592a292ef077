#include "runner/http_file_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/private_files.h"

namespace {

// How long the loop may take to see a stop.
constexpr int kPollSliceMs = 50;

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

HttpFileServer::HttpFileServer() : HttpFileServer(Limits{}) {}

HttpFileServer::HttpFileServer(Limits limits_) : limits(limits_) {}

HttpFileServer::~HttpFileServer() {
  stop();
  if (serverThread.joinable()) serverThread.join();
}

std::string HttpFileServer::readFile(const std::string& path) {
  // Far above any PAC file the app writes; a FIFO or a device at the path is served as empty.
  constexpr std::size_t kBound = std::size_t{64} << 20;
  std::string content;
  if (const int error = private_files::readRegularFile(path, content, {kBound}); error != 0)
    std::cerr << "File not served: " << private_files::describeReadFailure(path, error)
              << std::endl;
  return content;
}

int HttpFileServer::start(const std::string& path, int requestedPort) {
  std::string file = readFile(path);
  std::string built =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: application/x-ns-proxy-autoconfig\r\n"
      "Content-Length: " +
      std::to_string(file.size()) +
      "\r\n"
      "Connection: close\r\n"
      "\r\n" +
      file;
  {
    std::lock_guard<std::mutex> lock(responseMutex);
    response = std::make_shared<const std::string>(std::move(built));
  }
  if (running) return port;

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd == -1) throwSystemError(errno, "Failed to create socket");
  // The port is this process's alone: SO_REUSEPORT would let another process of the same user
  // listen on it too, and the kernel would hand it part of our clients. SO_REUSEADDR only lets
  // a new start take the port while connections of an earlier one linger in TIME_WAIT; a
  // second listener still gets EADDRINUSE.
  int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == -1) {
    failAndClose(fd, "Failed to set socket options");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(requestedPort));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == -1) {
    failAndClose(fd, "Failed to bind socket");
  }
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == -1) {
    failAndClose(fd, "Failed to get socket name");
  }
  // A queue of some length: with a backlog of one, a burst of fetches would wait for the
  // clients' own connect retries.
  if (::listen(fd, 16) == -1) failAndClose(fd, "Failed to listen on socket");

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

struct HttpFileServer::Client {
  int fd = -1;
  std::string head;
  std::shared_ptr<const std::string> answer;
  size_t sent = 0;
  std::chrono::steady_clock::time_point deadline;
  // The last byte either way.
  std::chrono::steady_clock::time_point lastProgress;
};

namespace {

bool headEnded(const std::string& head) {
  return head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos;
}

}  // namespace

bool HttpFileServer::readRequest(Client& client) {
  bool ended = false;
  for (;;) {
    char buffer[2048];
    const size_t room = std::min(sizeof(buffer), kMaxHeadBytes - client.head.size());
    ssize_t n = ::recv(client.fd, buffer, room, MSG_DONTWAIT);
    if (n > 0) {
      client.head.append(buffer, static_cast<size_t>(n));
      client.lastProgress = std::chrono::steady_clock::now();
      if (client.head.size() >= kMaxHeadBytes) break;
      continue;
    }
    if (n == 0) {
      ended = true;  // the client sent all it will
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return false;
  }
  const bool isGet =
      client.head.size() >= 4 && std::string_view(client.head).substr(0, 4) == "GET ";
  if (client.head.size() >= 4 && !isGet) return false;
  if (!(headEnded(client.head) || ended || client.head.size() >= kMaxHeadBytes)) return true;
  if (!isGet) return false;
  std::lock_guard<std::mutex> lock(responseMutex);
  client.answer = response;
  return true;
}

bool HttpFileServer::sendAnswer(Client& client) {
  const std::string& answer = *client.answer;
  while (client.sent < answer.size()) {
    // MSG_NOSIGNAL: a client that has gone away makes the send fail, not the host end.
    ssize_t n = ::send(client.fd, answer.data() + client.sent, answer.size() - client.sent,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      client.sent += static_cast<size_t>(n);
      client.lastProgress = std::chrono::steady_clock::now();
    } else if (n == -1 && errno == EINTR) {
      continue;
    } else {
      return n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  return false;
}

void HttpFileServer::acceptWaiting(int listening, std::vector<Client>& clients) {
  // Bounded, so that a flood of connects cannot keep the loop from the clients it holds.
  for (size_t taken = 0; taken < limits.maxClients; ++taken) {
    int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection == -1) return;
    if (clients.size() >= limits.maxClients) {
      // A new client usually has its request on the way; the longest idle one has not.
      auto idlest = std::min_element(
          clients.begin(), clients.end(),
          [](const auto& a, const auto& b) { return a.lastProgress < b.lastProgress; });
      ::close(idlest->fd);
      clients.erase(idlest);
    }
    Client client;
    client.fd = connection;
    client.lastProgress = std::chrono::steady_clock::now();
    client.deadline = client.lastProgress + limits.whole;
    // Most requests are already here: answer them without another round.
    if (readRequest(client) && (!client.answer || sendAnswer(client))) {
      clients.push_back(std::move(client));
    } else {
      ::close(connection);
    }
  }
}

void HttpFileServer::serverLoop() {
  using Clock = std::chrono::steady_clock;
  const int listening = serverSocket;
  std::vector<Client> clients;
  std::vector<pollfd> waiting;
  while (running) {
    waiting.clear();
    waiting.push_back(pollfd{listening, POLLIN, 0});
    auto timeout = std::chrono::milliseconds(kPollSliceMs);
    const auto now = Clock::now();
    for (const Client& client : clients) {
      waiting.push_back(pollfd{client.fd, static_cast<short>(client.answer ? POLLOUT : POLLIN), 0});
      const auto due = std::min(client.deadline, client.lastProgress + limits.idle);
      timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(
                                      std::max(due - now, Clock::duration::zero())));
    }
    int ready = ::poll(waiting.data(), waiting.size(), static_cast<int>(timeout.count()));
    if (!running) break;
    if (ready == -1 && errno != EINTR) break;

    const auto checked = Clock::now();
    std::vector<Client> kept;
    for (size_t i = 0; i < clients.size(); ++i) {
      Client& client = clients[i];
      const short events = waiting[i + 1].revents;
      bool keep = checked < client.deadline;
      if (keep && !client.answer && events != 0) keep = readRequest(client);
      if (keep && client.answer) keep = sendAnswer(client);
      if (keep && checked >= client.lastProgress + limits.idle) keep = false;
      if (keep) {
        kept.push_back(std::move(client));
      } else {
        ::close(client.fd);  // each connection is closed exactly once
      }
    }
    clients.swap(kept);

    if (waiting[0].revents & POLLIN) acceptWaiting(listening, clients);
  }
  for (const Client& client : clients) ::close(client.fd);
}
