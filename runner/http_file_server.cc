#include "runner/http_file_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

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
  const bool isGet = client.head.size() >= 4 && std::string_view(client.head).substr(0, 4) == "GET ";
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
    } else if (n == -1 && errno == EINTR) {
      continue;
    } else {
      return n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  return false;
}

void HttpFileServer::serverLoop() {
  using Clock = std::chrono::steady_clock;
  const int listening = serverSocket;
  std::vector<Client> clients;
  std::vector<pollfd> waiting;
  while (running) {
    waiting.clear();
    const bool room = clients.size() < kMaxClients;
    waiting.push_back(pollfd{listening, static_cast<short>(room ? POLLIN : 0), 0});
    auto timeout = std::chrono::milliseconds(kPollSliceMs);
    const auto now = Clock::now();
    for (const Client& client : clients) {
      waiting.push_back(pollfd{client.fd, static_cast<short>(client.answer ? POLLOUT : POLLIN), 0});
      timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::max(client.deadline - now, Clock::duration::zero())));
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
      if (keep) {
        kept.push_back(std::move(client));
      } else {
        ::close(client.fd);  // each connection is closed exactly once
      }
    }
    clients.swap(kept);

    if (room && (waiting[0].revents & POLLIN)) {
      int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (connection != -1) {
        Client client;
        client.fd = connection;
        client.deadline = Clock::now() + kClientTimeLimit;
        // Most requests are already here: answer them without another round.
        if (readRequest(client) && (!client.answer || sendAnswer(client))) {
          clients.push_back(std::move(client));
        } else {
          ::close(connection);
        }
      }
    }
  }
  for (const Client& client : clients) ::close(client.fd);
}
