#pragma once
// A recording stand-in for the proxy service: every call with its virtual time, answers
// chosen by the test, each given after an optional virtual delay.

#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/core/async/timer.h"
#include "lib/screens/acceleration/proxy_control.h"
#include "lib/utils/server_core_manager.h"

namespace corvelo::testing {

class FakeProxyControl : public ProxyControl {
 public:
  struct Call {
    std::string method;
    Duration at;
    EncodableMap arguments;
  };

  explicit FakeProxyControl(std::function<Duration()> clock) : clock_(std::move(clock)) {}

  // As the service does: the proxy-core files first, then the start.
  Task<EncodableMap> connect(EncodableMap record) override {
    co_await ServerCoreManager::buildAllHttpConfig();
    record_("connect", record);
    co_await answerDelay();
    if (startThrows) throw std::runtime_error(*startThrows);
    co_return startAnswer;
  }
  Task<bool> stopProxy() override {
    record_("stopProxy");
    co_await answerDelay();
    co_return stopAnswer;
  }
  Task<EncodableMap> getProxyStats() override {
    record_("getProxyStats");
    co_await answerDelay();
    if (statsThrows) throw std::runtime_error("no handler");
    co_return statsAnswer;
  }
  Task<EncodableMap> getNetworkStats() override {
    record_("getNetworkStats");
    co_await answerDelay();
    co_return networkAnswer;
  }
  Task<bool> checkResetProxyConfig() override {
    record_("checkResetProxyConfig");
    co_return true;
  }
  Task<std::string> getProxyIP() override {
    record_("getProxyIP");
    co_await answerDelay(ipDelay);
    std::string ip = ipAnswers.empty() ? std::string() : ipAnswers.front();
    if (!ipAnswers.empty()) ipAnswers.pop_front();
    co_return ip;
  }
  // As the service does: the restart's answer after the delay, none when nothing ran.
  Task<std::optional<EncodableMap>> checkToReconnect() override {
    record_("checkToReconnect");
    co_await answerDelay(reconnectDelay);
    if (reconnectThrows) throw std::runtime_error(*reconnectThrows);
    co_return reconnectAnswer;
  }
  sigc::connection onCoreStopped(std::function<void(const ProxyCoreStop&)> listener) override {
    return coreStopped.connect(std::move(listener));
  }
  std::optional<DesktopKept> desktopKept() const override { return kept; }
  sigc::connection onDesktopRestored(std::function<void()> listener) override {
    return desktopRestored.connect(std::move(listener));
  }
  sigc::connection onDesktopRepaired(std::function<void()> listener) override {
    return desktopRepaired.connect(std::move(listener));
  }

  std::vector<Duration> timesOf(const std::string& method) const {
    std::vector<Duration> times;
    for (const auto& call : calls)
      if (call.method == method) times.push_back(call.at);
    return times;
  }
  size_t count(const std::string& method) const { return timesOf(method).size(); }
  std::vector<std::string> methods() const {
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(call.method);
    return names;
  }
  // The calls other than the speed poll's, in order.
  std::vector<std::string> controlMethods() const {
    std::vector<std::string> names;
    for (const auto& call : calls)
      if (call.method != "getNetworkStats") names.push_back(call.method);
    return names;
  }

  // Emit to play the host's word that the core ended by itself.
  sigc::signal<void(const ProxyCoreStop&)> coreStopped;
  // What the host said of the desktop at the last stop; emit desktopRestored to play its word
  // that it put the desktop back later.
  std::optional<DesktopKept> kept;
  sigc::signal<void()> desktopRestored;
  sigc::signal<void()> desktopRepaired;
  std::vector<Call> calls;
  EncodableMap startAnswer{{"success", true}};
  std::optional<std::string> startThrows;
  std::optional<EncodableMap> reconnectAnswer = EncodableMap{{"success", true}};
  std::optional<std::string> reconnectThrows;
  Duration reconnectDelay{0};
  bool stopAnswer = true;
  EncodableMap statsAnswer{{"success", false}};
  bool statsThrows = false;
  EncodableMap networkAnswer{{"success", false}};
  std::deque<std::string> ipAnswers;
  Duration delay{0};
  Duration ipDelay{0};

 private:
  void record_(const std::string& method, EncodableMap arguments = {}) {
    calls.push_back({method, clock_(), std::move(arguments)});
  }
  Task<void> answerDelay(Duration d) {
    if (d.count() > 0) co_await sleep(d);
  }
  Task<void> answerDelay() { return answerDelay(delay); }

  std::function<Duration()> clock_;
};

}  // namespace corvelo::testing
