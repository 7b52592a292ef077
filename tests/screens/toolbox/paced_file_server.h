#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvelo::testing {

// A loopback file server for the speed test: any GET (also one in proxy form, with the whole
// URL as its target, so it doubles as the local proxy) answers a body of the given size made
// as it is sent, at most `bytesPerSecond` fast (0: as fast as the socket takes it), with its
// length announced unless told otherwise. A path of "/missing" answers 404; one that ends in
// "/dropped" sends half the body and closes the connection, one that ends in "/silent" sends
// the head and no body, one that ends in "/trickle" the head and 4 bytes. Thread-safe.
class PacedFileServer {
 public:
  struct Options {
    int64_t bytes = 4 * 1024 * 1024;
    int64_t bytesPerSecond = 8 * 1024 * 1024;
    bool announceLength = true;
  };

  explicit PacedFileServer(Options options);
  ~PacedFileServer();
  PacedFileServer(const PacedFileServer&) = delete;
  PacedFileServer& operator=(const PacedFileServer&) = delete;

  int port() const;
  std::string url(const std::string& path = "/file.bin") const;

  // The targets of the requests so far, as sent.
  std::vector<std::string> targets() const;
  // Bodies that ended before their last byte (the client went away).
  int abandoned() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvelo::testing
