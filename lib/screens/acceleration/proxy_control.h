#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sigc++/sigc++.h>

#include "embedding/encodable_value.h"
#include "lib/core/async/task.h"
#include "lib/services/proxy_service.h"

namespace corvelo {

// What the acceleration pages ask of the proxy service. In the app it is ProxyService
// itself; the pages' tests put a recording stand-in in its place.
class ProxyControl {
 public:
  using EncodableMap = embedding::EncodableMap;

  virtual ~ProxyControl() = default;
  // The proxy-core files written anew, then the start (ProxyService::connect).
  virtual Task<EncodableMap> connect(EncodableMap record) = 0;
  virtual Task<bool> stopProxy() = 0;
  virtual Task<EncodableMap> getProxyStats() = 0;
  virtual Task<EncodableMap> getNetworkStats() = 0;
  virtual Task<bool> checkResetProxyConfig() = 0;
  virtual Task<std::string> getProxyIP() = 0;
  // The answer of the restart's start; none when no proxy ran to restart.
  virtual Task<std::optional<EncodableMap>> checkToReconnect() = 0;
  // Told when the proxy core ended by itself; disconnect the connection when the page goes.
  virtual sigc::connection onCoreStopped(std::function<void(const ProxyCoreStop&)> listener) = 0;
  // Whether the desktop still points at a stopped proxy, and why.
  virtual std::optional<DesktopKept> desktopKept() const = 0;
  // Told when the host has put such a desktop back; disconnect when the page goes.
  virtual sigc::connection onDesktopRestored(std::function<void()> listener) = 0;
  // Told when a reset took away a proxy of ours the desktop named though it no longer ran.
  virtual sigc::connection onDesktopRepaired(std::function<void()> listener) = 0;
};

// Has the proxy restarted for a change and gives the translated word of a restart that failed;
// "" when it started again or nothing ran to restart.
Task<std::string> restartFailureText(std::shared_ptr<ProxyControl> proxy);

// ProxyService's one instance behind the interface.
std::shared_ptr<ProxyControl> serviceProxyControl();

// The services a page calls besides the proxy: usage events (EventLoggingService by default).
struct PageServices {
  std::shared_ptr<ProxyControl> proxy;
  std::function<void(const std::string& event)> logEvent;

  static PageServices production();
};

}  // namespace corvelo
