#include "lib/core/http/curl_multi_driver.h"

#include <glib-unix.h>
#include <glib.h>

#include "lib/core/async/pending_work.h"
#include "lib/core/http/curl_library.h"

namespace corvelo {

struct CurlMultiDriver::Socket {
  CurlMultiDriver* driver;
  curl_socket_t fd;
  GSource* source = nullptr;
};

CurlMultiDriver& CurlMultiDriver::instance() {
  // Never destroyed: transfers may still be cancelled from static destructors at exit.
  static auto* driver = new CurlMultiDriver();
  return *driver;
}

// Made by the first transfer, once curl_library has loaded curl and set it up.
CurlMultiDriver::CurlMultiDriver() {
  multi_ = curl().multi_init();
  curl().multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMultiDriver::onSocket);
  curl().multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl().multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMultiDriver::onTimer);
  curl().multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  // Keep idle connections for reuse even when no transfer is running (curl's default cache
  // shrinks with the number of running transfers).
  curl().multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 32L);
}

void CurlMultiDriver::add(CURL* easy, std::weak_ptr<Client> client) {
  clients_[easy] = std::move(client);
  // curl answers through onTimer with a zero timeout; the transfer starts from the loop.
  curl().multi_add_handle(multi_, easy);
}

void CurlMultiDriver::remove(CURL* easy) {
  if (clients_.erase(easy) == 0) return;
  curl().multi_remove_handle(multi_, easy);
}

void CurlMultiDriver::notifyLater(std::weak_ptr<Client> client) {
  notify_.push_back(std::move(client));
}

int CurlMultiDriver::onSocket(CURL*, curl_socket_t fd, int what, void* self, void* socketData) {
  auto* driver = static_cast<CurlMultiDriver*>(self);
  auto* socket = static_cast<Socket*>(socketData);
  if (what == CURL_POLL_REMOVE) {
    if (socket) {
      if (socket->source) {
        g_source_destroy(socket->source);
        g_source_unref(socket->source);
      }
      delete socket;
    }
    curl().multi_assign(driver->multi_, fd, nullptr);
    return 0;
  }
  if (!socket) {
    socket = new Socket{driver, fd};
    curl().multi_assign(driver->multi_, fd, socket);
  }
  if (socket->source) {
    g_source_destroy(socket->source);
    g_source_unref(socket->source);
  }
  int condition = G_IO_ERR | G_IO_HUP;
  if (what & CURL_POLL_IN) condition |= G_IO_IN;
  if (what & CURL_POLL_OUT) condition |= G_IO_OUT;
  socket->source = g_unix_fd_source_new(fd, static_cast<GIOCondition>(condition));
  g_source_set_callback(socket->source, G_SOURCE_FUNC(&CurlMultiDriver::onSocketReady), socket,
                        nullptr);
  g_source_attach(socket->source, g_main_context_default());
  return 0;
}

int CurlMultiDriver::onSocketReady(int fd, unsigned condition, void* data) {
  auto* socket = static_cast<Socket*>(data);
  int events = 0;
  if (condition & G_IO_IN) events |= CURL_CSELECT_IN;
  if (condition & G_IO_OUT) events |= CURL_CSELECT_OUT;
  if (condition & (G_IO_ERR | G_IO_HUP)) events |= CURL_CSELECT_ERR;
  PendingWork::noteProgress();
  // socket may be freed inside socketAction; do not touch it afterwards.
  socket->driver->socketAction(fd, events);
  return G_SOURCE_CONTINUE;
}

int CurlMultiDriver::onTimer(CURLM*, long timeoutMs, void* self) {
  auto* driver = static_cast<CurlMultiDriver*>(self);
  if (driver->timer_) {
    g_source_destroy(driver->timer_);
    g_source_unref(driver->timer_);
    driver->timer_ = nullptr;
  }
  if (timeoutMs < 0) return 0;
  driver->timer_ = g_timeout_source_new(static_cast<guint>(timeoutMs));
  g_source_set_callback(driver->timer_, &CurlMultiDriver::onTimeout, driver, nullptr);
  g_source_attach(driver->timer_, g_main_context_default());
  return 0;
}

int CurlMultiDriver::onTimeout(void* self) {
  auto* driver = static_cast<CurlMultiDriver*>(self);
  // This source ends here; curl may arm a new timer from inside socketAction.
  g_source_unref(driver->timer_);
  driver->timer_ = nullptr;
  driver->socketAction(CURL_SOCKET_TIMEOUT, 0);
  return G_SOURCE_REMOVE;
}

void CurlMultiDriver::socketAction(curl_socket_t fd, int events) {
  int running = 0;
  curl().multi_socket_action(multi_, fd, events, &running);
  dispatch();
}

void CurlMultiDriver::dispatch() {
  if (dispatching_) return;  // a client's work re-entered the loop; the outer pass continues
  dispatching_ = true;
  // Collect first: clients run coroutines that may add or remove other transfers.
  std::vector<std::pair<CURL*, CURLcode>> done;
  int left = 0;
  while (CURLMsg* message = curl().multi_info_read(multi_, &left)) {
    if (message->msg == CURLMSG_DONE) done.emplace_back(message->easy_handle, message->data.result);
  }
  std::vector<std::pair<std::weak_ptr<Client>, CURLcode>> finished;
  for (auto& [easy, code] : done) {
    auto it = clients_.find(easy);
    if (it == clients_.end()) continue;
    finished.emplace_back(it->second, code);
    clients_.erase(it);
    curl().multi_remove_handle(multi_, easy);
  }
  // Activity first, so that data delivered with the end is seen before the end.
  for (int round = 0; round < 100 && !notify_.empty(); ++round) {
    auto pending = std::move(notify_);
    notify_.clear();
    for (auto& weak : pending) {
      if (auto client = weak.lock()) client->onCurlActivity();
    }
  }
  for (auto& [weak, code] : finished) {
    if (auto client = weak.lock()) client->onCurlDone(code);
  }
  dispatching_ = false;
}

}  // namespace corvelo
