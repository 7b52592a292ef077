/*
 * FakeWindowFacility turns every window call into a string in calls, in order, and
 * FakeTrayFacility keeps the last icon and menu plus counters, so tests compare what the shell
 * asked for. Both raise their facility's signals through event and click, as the host would.
 * FakeProxyHost answers calls on a real engine's channel from a table that defaults to true. It
 * can hold a method so that it never answers, and its calls list keeps each method with its
 * arrival time.
 */
#pragma once
// Test stand-ins for the shell's platform facilities and for the host's proxy channel.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "embedding/app_messenger.h"
#include "embedding/engine.h"
#include "embedding/method_channel.h"
#include "lib/core/async/scheduler.h"
#include "lib/services/shell/tray_facility.h"
#include "lib/services/shell/window_facility.h"

namespace corvelo::testing {

class FakeWindowFacility : public WindowFacility {
 public:
  std::vector<std::string> calls;

  Task<void> setTitle(std::string title) override { return record("setTitle " + title); }
  Task<void> setMinimumSize(int w, int h) override {
    return record("setMinimumSize " + std::to_string(w) + "x" + std::to_string(h));
  }
  Task<void> maximize() override { return record("maximize"); }
  Task<void> center() override { return record("center"); }
  Task<void> show() override { return record("show"); }
  Task<void> hide() override { return record("hide"); }
  Task<void> focus() override { return record("focus"); }
  // The flag is folded into the text, so on and off show up as different entries.
  Task<void> setPreventClose(bool p) override { return record(p ? "preventClose on" : "preventClose off"); }
  Task<void> destroy() override { return record("destroy"); }

  // Reports a window event, as the host does.
  void event(const std::string& name) { signalEvent().emit(name); }

 private:
  // Every override goes through here, so calls keeps the full order, for example hide, show,
  // destroy.
  Task<void> record(std::string call) {
    calls.push_back(std::move(call));
    co_return;
  }
};

class FakeTrayFacility : public TrayFacility {
 public:
  std::optional<std::string> icon;
  std::vector<TrayMenuItem> menu;
  // Counts setMenu calls; a repeated initialize must leave it at one.
  int menusSet = 0;
  int destroyed = 0;
  bool failIcon = false;

  Task<void> setIcon(std::string path) override {
    // With failIcon set, setIcon throws before anything is stored, so icon keeps its previous
    // value and the caller sees a runtime_error.
    if (failIcon) throw std::runtime_error("no status notifier host");
    icon = std::move(path);
    co_return;
  }
  Task<void> setMenu(std::vector<TrayMenuItem> items) override {
    menu = std::move(items);
    ++menusSet;
    co_return;
  }
  Task<void> destroy() override {
    // destroy empties icon, so tests can check that it has no value afterwards.
    icon.reset();
    ++destroyed;
    co_return;
  }
  void click(const std::string& key) { signalMenuItemClick().emit(key); }
};

// The host's "corvel.proxy" channel on a real engine (bytes cross both ways). Each method
// answers true unless told otherwise; a held method does not answer at all.
class FakeProxyHost {
 public:
  struct Call {
    std::string method;
    // Time since the fake was built, on the steady clock.
    Duration at;
  };

  FakeProxyHost();
  ~FakeProxyHost();

  embedding::BinaryMessenger& appMessenger() { return app_; }
  void answer(const std::string& method, embedding::EncodableValue value) { answers_[method] = std::move(value); }
  void hold(const std::string& method) { held_.push_back(method); }
  std::vector<std::string> methods() const;

  std::vector<Call> calls;

 private:
  embedding::Engine engine_;
  embedding::AppMessenger app_;
  embedding::MethodChannel host_;
  std::map<std::string, embedding::EncodableValue> answers_;
  std::vector<std::string> held_;
  // Results of held calls, kept so that they stay unanswered while the fake lives.
  std::vector<std::unique_ptr<embedding::MethodResult>> pending_;
  SteadyTime start_ = steadyNow();
};

}  // namespace corvelo::testing
