/*
 * Puts ProxyService's single instance behind the ProxyControl interface, supplies the production
 * PageServices, and turns a proxy restart's answer into failure text. ServiceProxyControl keeps no
 * state of its own: each call and each signal subscription goes to ProxyService::instance() at the
 * moment it is made. serviceProxyControl hands every caller the same shared object, and
 * restartFailureText awaits checkToReconnect on whichever ProxyControl it is given.
 */
#include "lib/screens/acceleration/proxy_control.h"

#include "lib/services/event_logging_service.h"
#include "lib/services/proxy_failure_text.h"
#include "lib/services/proxy_service.h"

namespace corvelo {
namespace {

class ServiceProxyControl : public ProxyControl {
 public:
  Task<EncodableMap> connect(EncodableMap record) override {
    return service().connect(std::move(record));
  }
  Task<bool> stopProxy() override { return service().stopProxy(); }
  Task<EncodableMap> getProxyStats() override { return service().getProxyStats(); }
  Task<EncodableMap> getNetworkStats() override { return service().getNetworkStats(); }
  Task<bool> checkResetProxyConfig() override { return service().checkResetProxyConfig(); }
  Task<std::string> getProxyIP() override { return service().getProxyIP(); }
  Task<std::optional<EncodableMap>> checkToReconnect() override {
    return service().checkToReconnect();
  }
  sigc::connection onCoreStopped(std::function<void(const ProxyCoreStop&)> listener) override {
    return service().coreStopped().connect(std::move(listener));
  }
  std::optional<DesktopKept> desktopKept() const override { return service().desktopKept(); }
  sigc::connection onDesktopRestored(std::function<void()> listener) override {
    return service().desktopRestored().connect(std::move(listener));
  }
  sigc::connection onDesktopRepaired(std::function<void()> listener) override {
    return service().desktopRepaired().connect(std::move(listener));
  }

 private:
  static ProxyService& service() { return ProxyService::instance(); }
};

}  // namespace

// failure stays empty when checkToReconnect answers none. A thrown exception is reported like a
// failed start, with its message under the "error" key, so callers get text rather than an
// exception.
Task<std::string> restartFailureText(std::shared_ptr<ProxyControl> proxy) {
  std::string failure;
  try {
    std::optional<embedding::EncodableMap> restart = co_await proxy->checkToReconnect();
    if (restart) failure = failedStartText(*restart);
  } catch (const std::exception& e) {
    failure = failedStartText(embedding::EncodableMap{{"error", std::string(e.what())}});
  }
  co_return failure;
}

std::shared_ptr<ProxyControl> serviceProxyControl() {
  // A function-local static is built on the first call; every later call returns that same shared
  // object.
  static auto control = std::make_shared<ServiceProxyControl>();
  return control;
}

PageServices PageServices::production() {
  // The lambda looks EventLoggingService up on each event instead of capturing it.
  return PageServices{serviceProxyControl(), [](const std::string& event) {
                        EventLoggingService::instance().logEvent(event);
                      }};
}

}  // namespace corvelo
