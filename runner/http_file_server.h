#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Serves one file (the PAC file) over HTTP on 127.0.0.1, the only address the desktop fetches
// it from: the user's routing rules are not served to the network, and no other machine takes
// its places. Every request that begins with "GET " gets the whole file, whatever its path;
// each connection is closed after one answer. One thread while serving, joined before the
// object dies; it serves a bounded number of connections side by side, so a client that sends
// nothing holds up nobody else, and a new connection always gets in: when all places are
// taken, the one idle the longest gives way.
class HttpFileServer {
 public:
  struct Limits {
    // Connections served at once.
    size_t maxClients = 32;
    // How long a connection may go without a byte either way.
    std::chrono::milliseconds idle{2000};
    // How long one connection may take, from its accept to the end of the answer.
    std::chrono::milliseconds whole{5000};
  };
  // A request head longer than this is judged by what came.
  static constexpr size_t kMaxHeadBytes = 8192;

  HttpFileServer();
  explicit HttpFileServer(Limits limits);
  ~HttpFileServer();
  HttpFileServer(const HttpFileServer&) = delete;
  HttpFileServer& operator=(const HttpFileServer&) = delete;

  // Reads the file and builds the response; when not serving yet, listens on `port` (0 picks a
  // free one) and starts the accept thread. Returns the bound port. Throws std::system_error.
  int start(const std::string& path, int port);
  void stop();
  bool isRunning() const { return running; }

  static std::string readFile(const std::string& path);

 private:
  struct Client;
  void serverLoop();
  // Reads what the client sent and decides: true while it is still to be served.
  bool readRequest(Client& client);
  // Sends what the socket takes: true while some of the answer is left.
  static bool sendAnswer(Client& client);
  // Takes the connections waiting to be accepted, making room for each.
  void acceptWaiting(int listening, std::vector<Client>& clients);

  const Limits limits;
  std::shared_ptr<const std::string> response = std::make_shared<const std::string>();
  std::thread serverThread;
  std::atomic<bool> running{false};
  int serverSocket = -1;
  int port = 0;

  // Guards `response` between start() and the accept thread.
  std::mutex responseMutex;
};
