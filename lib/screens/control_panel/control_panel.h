#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/scheduler.h"
#include "lib/core/async/task.h"
#include "lib/core/async/timer.h"
#include "lib/screens/acceleration/page_notice.h"
#include "lib/screens/acceleration/proxy_control.h"
#include "lib/screens/acceleration/tab_selection.h"
#include "lib/utils/proxy_core/server_list.h"

namespace corvelo {

// The control panel's behaviour: connect and disconnect with one button, the current server,
// global or smart mode, the running address and the machine's live speeds. No widgets: the
// view shows this state after onChanged and forwards presses.
class ControlPanel {
 public:
  using ServerRecordMap = proxy_core::ServerRecordMap;
  enum class Shown { Disconnected, Connecting, Connected };

  static constexpr Duration kSpeedPeriod{1600};
  static constexpr Duration kFirstStatusDelay{500};
  static constexpr Duration kStatusInterval{300};
  static constexpr int kStatusAttempts = 10;
  static constexpr Duration kStartFollowUpDelay{10};
  static constexpr Duration kAfterConnectDelay{512};
  static constexpr Duration kProxyIpRetryDelay{800};

  ControlPanel(TabSelection& tabs, PageServices services);
  ~ControlPanel();
  ControlPanel(const ControlPanel&) = delete;
  ControlPanel& operator=(const ControlPanel&) = delete;

  // The opening: the one-time rule import, the current server and mode, the status query and
  // the speed poll. The view starts it once its callbacks are in place.
  Task<void> initializeApp();

  // --- State ---
  const ServerRecordMap& currentServer() const { return currentServer_; }
  bool running() const { return running_; }
  bool connecting() const { return connecting_; }
  bool globalMode() const { return globalMode_; }
  bool pickerShown() const { return pickerShown_; }
  const std::string& runningInfo() const { return runningInfo_; }
  const std::string& uploadText() const { return uploadText_; }
  const std::string& downloadText() const { return downloadText_; }
  bool speedPollActive() const { return speedTimer_.active(); }
  Shown shown() const;

  // --- Texts of the state (translated) ---
  std::string hintText() const;
  std::string stateTitleText() const;
  std::string serverSubtitle() const;
  std::string modeDescription() const;
  std::string rulesDescription() const;
  // The id the server picker marks: the current server's, "1" when there is none.
  std::string pickerSelectedId() const;

  // --- What the controls do ---
  Task<void> toggleConnection();
  Task<void> switchGlobalMode(bool value);
  void showServerPicker();
  // The picker's answer: a chosen record, or none for its back button.
  Task<void> serverPicked(std::optional<ServerRecordMap> record);
  void openRuleEditor();
  // The command that points a terminal at the local HTTP proxy.
  Task<std::string> proxyCommand();
  // The view put the command on the clipboard.
  void proxyCommandCopied();

  // "Running on" and the address the proxy listens on (and the shared one when shared).
  Task<std::string> getRunningInfo();

  std::function<void()> onChanged;
  std::function<void(const PageNotice&)> onNotice;

  static std::string formatSpeed(double bytesPerSecond);

 private:
  Task<void> checkStatusLater();
  Task<void> checkStatus();
  // Puts back what a stopped or killed proxy left in the desktop, and tells the user when the
  // desktop still refuses it.
  Task<void> resetLeftDesktop();
  Task<void> checkToReconnect();
  // A change came while a connect or restart was under way: the proxy service restarts the
  // proxy once that has ended (also when the panel has gone by then); the panel shows it
  // connecting until then, and then that restart's answer.
  Task<void> followRestart();
  // How a restart went: its start's answer, none when nothing ran to restart, or why it threw.
  struct RestartAnswer {
    std::optional<embedding::EncodableMap> start;
    std::string failure;
  };
  // Asks the service for the restart a change needs.
  static Task<RestartAnswer> askForRestart(std::shared_ptr<ProxyControl> proxy);
  Task<void> showRestartAnswer(RestartAnswer answer);
  // Shows how a start (a connect's or a restart's) went.
  Task<void> showStartAnswer(embedding::EncodableMap result);
  Task<void> delayAfterConnect();
  Task<void> testProxyIP(int64_t stamp);
  Task<void> updateSpeed();
  void startSpeedMonitoring();
  void connectFailed(const std::string& error);
  // The host put the desktop back after the core ended by itself: the panel is disconnected.
  void coreStopped(const ProxyCoreStop& stop);
  // After a stop: tells when the desktop still points at the stopped proxy.
  void tellKeptDesktop();
  void changed();
  void notice(PageNotice notice);

  TabSelection& tabs_;
  PageServices services_;
  ServerRecordMap currentServer_;
  bool running_ = false;
  bool connecting_ = false;
  bool globalMode_ = false;
  bool pickerShown_ = false;
  bool connectBegun_ = false;
  // A change (mode, server) came while a connect was under way: the proxy service restarts the
  // proxy once that ends, and the panel waits for that restart's answer.
  bool restartFollowed_ = false;
  std::string runningInfo_;
  std::string uploadText_ = "0 KB/s";
  std::string downloadText_ = "0 KB/s";
  int64_t lastToggleTime_ = 0;
  Timer speedTimer_;
  sigc::connection coreStoppedConnection_;
  sigc::connection desktopRestoredConnection_;
  sigc::connection desktopRepairedConnection_;
  Lifetime lifetime_;
};

}  // namespace corvelo
