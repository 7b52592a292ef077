#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

// Serves one file (the PAC file) over HTTP on every IPv4 interface: every request that begins
// with "GET " gets the whole file, whatever its path; each connection is closed after one
// answer. One accept thread while serving, joined before the object dies.
class HttpFileServer {
 public:
  HttpFileServer();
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
  void serverLoop();
  void handleClient(int connection);

  std::string response;
  std::thread serverThread;
  std::atomic<bool> running{false};
  int serverSocket = -1;
  int port = 0;

  std::mutex responseMutex;
  // The connection being served, so that stop() can cut a silent client short.
  std::atomic<int> clientSocket{-1};
};
