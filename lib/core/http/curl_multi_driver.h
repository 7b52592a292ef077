#pragma once

#include <curl/curl.h>

#include <map>
#include <memory>
#include <vector>

typedef struct _GSource GSource;

namespace corvelo {

// One curl multi handle for the process, driven by the GLib default main context: curl's
// sockets become fd watches and its timer a GLib timeout, so transfers run on the main loop
// without a thread each. Clients are told about progress only after curl has returned, never
// from inside its callbacks, so they may add, pause or remove transfers freely.
class CurlMultiDriver {
 public:
  class Client {
   public:
    virtual ~Client() = default;
    // The transfer ended (the easy handle is already out of the multi handle).
    virtual void onCurlDone(CURLcode code) = 0;
    // Data or headers arrived (asked for with notifyLater from a curl callback).
    virtual void onCurlActivity() = 0;
  };

  static CurlMultiDriver& instance();

  void add(CURL* easy, std::weak_ptr<Client> client);
  // Takes a transfer out before it ends (cancellation); no onCurlDone follows.
  void remove(CURL* easy);
  // From inside a curl callback: run the client's onCurlActivity once curl has returned.
  void notifyLater(std::weak_ptr<Client> client);
  // Transfers running now.
  size_t active() const { return clients_.size(); }

 private:
  CurlMultiDriver();
  struct Socket;

  static int onSocket(CURL* easy, curl_socket_t fd, int what, void* self, void* socketData);
  static int onTimer(CURLM* multi, long timeoutMs, void* self);
  static int onTimeout(void* self);
  static int onSocketReady(int fd, unsigned condition, void* socket);

  void socketAction(curl_socket_t fd, int events);
  void dispatch();

  CURLM* multi_;
  GSource* timer_ = nullptr;
  std::map<CURL*, std::weak_ptr<Client>> clients_;
  std::vector<std::weak_ptr<Client>> notify_;
  bool dispatching_ = false;
};

}  // namespace corvelo
