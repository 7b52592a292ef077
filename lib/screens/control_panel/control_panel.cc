/*
 * Drives the control panel's connect state against a proxy service and the app settings, without
 * widgets: each change sets fields and calls onChanged, and messages go out through onNotice.
 * initializeApp loads the server and mode, asks whether the core already runs (retrying through
 * checkStatus when it does not), and starts a periodic speed poll that also corrects running_.
 * toggleConnection stops or connects, and a start's answer goes through showStartAnswer. Mode and
 * server changes go through checkToReconnect. Most coroutines take a lifetime token and return
 * after an await once the panel has ended.
 */
#include "lib/screens/control_panel/control_panel.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "lib/core/log.h"
#include "lib/services/proxy_failure_text.h"
#include "lib/services/proxy_service.h"
#include "lib/services/readable_error.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/server_core_manager.h"

namespace corvelo {

using embedding::EncodableMap;
using embedding::EncodableValue;
using namespace std::chrono_literals;

namespace {

// True only when "success" holds a bool that is true; a missing key, another kind or an empty map
// all read as false, so a query that threw counts as not running.
bool successOf(const EncodableMap& map) {
  const EncodableValue* value = map.find("success");
  return value && value->getIf<bool>() && *value->getIf<bool>();
}

// A number of a channel answer; absent is 0, any other kind is an error.
double numberOf(const EncodableMap& map, const char* key) {
  const EncodableValue* value = map.find(key);
  if (!value || value->isNull()) return 0;
  // Accepts a double or a 32- or 64-bit integer, so an int32 of 2048 gives 2048.0. A string
  // throws, and updateSpeed catches that and skips the tick.
  if (const auto* d = value->getIf<double>()) return *d;
  if (const auto* i = value->getIf<int32_t>()) return *i;
  if (const auto* l = value->getIf<int64_t>()) return static_cast<double>(*l);
  throw std::runtime_error(std::string(key) + " is not a number: " + toDebugString(*value));
}

bool flagOf(const EncodableMap& map, const char* key) {
  const EncodableValue* value = map.find(key);
  // A missing or null flag is false; only a non-bool value throws.
  if (!value || value->isNull()) return false;
  if (const auto* b = value->getIf<bool>()) return *b;
  throw std::runtime_error(std::string(key) + " is not a bool: " + toDebugString(*value));
}

std::string textOf(const EncodableMap& map, const char* key) {
  const EncodableValue* value = map.find(key);
  if (!value) return "";
  // Non-string values still yield their debug text, so an error answer of another kind shows
  // something.
  if (const auto* s = value->getIf<std::string>()) return *s;
  return toDebugString(*value);
}

}  // namespace

ControlPanel::ControlPanel(TabSelection& tabs, PageServices services)
    : tabs_(tabs), services_(std::move(services)) {
  // With no proxy service nothing is connected and no desktop notices arrive.
  if (services_.proxy) {
    coreStoppedConnection_ =
        services_.proxy->onCoreStopped([this](const ProxyCoreStop& stop) { coreStopped(stop); });
    desktopRestoredConnection_ = services_.proxy->onDesktopRestored([this] {
      notice({tr("proxystatus.desktop_restored"), 4s});
    });
    desktopRepairedConnection_ = services_.proxy->onDesktopRepaired([this] {
      notice({tr("proxystatus.desktop_repaired"), 10s});
    });
  }
}

ControlPanel::~ControlPanel() {
  // Signals are cut and the lifetime ended before the timer stops, so no callback or resumed task
  // reaches a destroyed panel.
  coreStoppedConnection_.disconnect();
  desktopRestoredConnection_.disconnect();
  desktopRepairedConnection_.disconnect();
  lifetime_.end();
  speedTimer_.cancel();
}

void ControlPanel::changed() {
  if (onChanged) onChanged();
}

void ControlPanel::notice(PageNotice notice) {
  if (onNotice) onNotice(notice);
}

ControlPanel::Shown ControlPanel::shown() const {
  // Connecting wins over running, so a restart (running_ false, connecting_ true) shows
  // Connecting.
  if (connecting_) return Shown::Connecting;
  return running_ ? Shown::Connected : Shown::Disconnected;
}

std::string ControlPanel::hintText() const {
  switch (shown()) {
    case Shown::Connecting:
      // Empty while connecting, when the spinner takes the button's place.
      return "";
    case Shown::Connected:
      return tr("controlpanelpage.Tap_to_disconnect");
    case Shown::Disconnected:
      break;
  }
  return tr("controlpanelpage.Tap_to_connect");
}

std::string ControlPanel::stateTitleText() const {
  switch (shown()) {
    case Shown::Connecting:
      return tr("controlpanelpage.Connecting");
    case Shown::Connected:
      return tr("controlpanelpage.Connected");
    case Shown::Disconnected:
      break;
  }
  return tr("controlpanelpage.Disconnected");
}

std::string ControlPanel::serverSubtitle() const {
  if (currentServer_.empty()) return tr("controlpanelpage.Select_a_server_first");
  // A record without "namecn" still shows the label and ": " with nothing after it.
  auto name = currentServer_.find("namecn");
  return tr("controlpanelpage.Current_server") + ": " +
         (name == currentServer_.end() ? std::string() : name->second);
}

std::string ControlPanel::modeDescription() const {
  return globalMode_ ? tr("controlpanelpage.Global_mode_description")
                     : tr("controlpanelpage.Smart_mode_description");
}

std::string ControlPanel::rulesDescription() const {
  return globalMode_ ? tr("controlpanelpage.Rules_global_mode_description")
                     : tr("controlpanelpage.Rules_smart_mode_description");
}

std::string ControlPanel::pickerSelectedId() const {
  auto id = currentServer_.find("id");
  return id == currentServer_.end() ? std::string("1") : id->second;
}

// Uses 1024-based steps and one decimal: 1536 gives "1.5 KB/s", 3145728 gives "3.0 MB/s", and 512
// stays "512.0 B/s".
std::string ControlPanel::formatSpeed(double x) {
  const char* unit = "B/s";
  double shown = x;
  if (x >= 1073741824.0) {
    shown = x / 1073741824.0;
    unit = "GB/s";
  } else if (x >= 1048576.0) {
    shown = x / 1048576.0;
    unit = "MB/s";
  } else if (x >= 1024.0) {
    shown = x / 1024.0;
    unit = "KB/s";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", shown, unit);
  return text;
}

Task<std::string> ControlPanel::getRunningInfo() {
  std::string host = co_await AppSetting::getUserStringConfig("listenHost", "127.0.0.1");
  int64_t port = co_await AppSetting::getUserIntConfig("httpPort", 2022);
  std::string info = tr("controlpanelpage.Running_on") + " " + host + ":" + std::to_string(port);
  bool sharing = co_await AppSetting::getUserBoolConfig("enableSharing", false);
  std::string shareHost = co_await AppSetting::getUserStringConfig("shareHost", "");
  if (sharing && shareHost.size() > 1) {
    int64_t sharePort = co_await AppSetting::getUserIntConfig("sharePort", 8088);
    info += "/" + shareHost + ":" + std::to_string(sharePort);
  }
  co_return info;
}

Task<std::string> ControlPanel::proxyCommand() {
  std::string host = co_await AppSetting::getUserStringConfig("listenHost", "127.0.0.1");
  int64_t port = co_await AppSetting::getUserIntConfig("httpPort", 2022);
  std::string address = "http://" + host + ":" + std::to_string(port);
  co_return "export https_proxy=" + address + " http_proxy=" + address;
}

void ControlPanel::proxyCommandCopied() {
  notice({tr("controlpanelpage.Proxy_command_copied_to_clipboard"), 2s});
}

Task<void> ControlPanel::initializeApp() {
  LifetimeToken alive = lifetime_.token();
  // The service is held by this task, so it stays valid across the awaits even when the panel
  // ends.
  auto proxy = services_.proxy;
  co_await ServerCoreManager::checkFirstRun();
  if (!alive) co_return;
  std::string id = co_await AppSetting::getUserStringConfig("corvelserver", "1");
  ServerRecordMap server = co_await ServerCoreManager::getServerById(id);
  if (!alive) co_return;
  currentServer_ = std::move(server);
  bool global = co_await AppSetting::getUserBoolConfig("globalMode", true);
  if (!alive) co_return;
  globalMode_ = global;
  // Shows server and mode before the slower status query.
  changed();
  EncodableMap stats;
  try {
    stats = co_await proxy->getProxyStats();
  } catch (const std::exception& e) {
    // No answer counts as a core that is not running: the status query asks again.
    printLine(std::string("Error getting proxy status: ") + e.what());
  }
  if (!alive) co_return;
  // An empty map from a failed query reads as not running.
  running_ = successOf(stats);
  if (running_) {
    // checkToReconnect sees running_ true here, so it restarts the core, and only then is the flag
    // cleared.
    bool needRestart = co_await AppSetting::getUserBoolConfig("needRestart", false);
    if (!alive) co_return;
    if (needRestart) {
      co_await checkToReconnect();
      if (!alive) co_return;
      co_await AppSetting::setUserBoolConfig("needRestart", false);
      if (!alive) co_return;
    } else {
      std::string info = co_await getRunningInfo();
      if (!alive) co_return;
      runningInfo_ = std::move(info);
    }
  } else {
    spawn(checkStatusLater());
  }
  // Reached on every path that was not cut short by the panel ending.
  startSpeedMonitoring();
  changed();
}

Task<void> ControlPanel::checkStatusLater() {
  LifetimeToken alive = lifetime_.token();
  co_await sleep(kFirstStatusDelay);
  if (!alive) co_return;
  co_await checkStatus();
}

Task<void> ControlPanel::checkStatus() {
  LifetimeToken alive = lifetime_.token();
  auto proxy = services_.proxy;
  // Up to 10 queries, 300 ms apart, after the 500 ms delay of checkStatusLater.
  for (int attempt = 0; attempt < kStatusAttempts; ++attempt) {
    EncodableMap stats;
    try {
      stats = co_await proxy->getProxyStats();
    } catch (const std::exception&) {
      // Counts as an attempt that did not find the core.
    }
    if (!alive) co_return;
    if (successOf(stats)) {
      running_ = true;
      std::string info = co_await getRunningInfo();
      if (!alive) co_return;
      runningInfo_ = std::move(info);
      changed();
      co_return;
    }
    co_await sleep(kStatusInterval);
    if (!alive) co_return;
  }
  // The reset would undo a connect the user started meanwhile.
  if (!connectBegun_) spawn(resetLeftDesktop());
}

Task<void> ControlPanel::resetLeftDesktop() {
  LifetimeToken alive = lifetime_.token();
  // No lifetime check guards the reset itself: only the message depends on the panel still being
  // there.
  auto proxy = services_.proxy;  // kept alive across the wait
  co_await proxy->checkResetProxyConfig();
  // A put-back refused at the last exit and still refused now: told as a Disconnect's is.
  if (alive) tellKeptDesktop();
}

void ControlPanel::startSpeedMonitoring() {
  // Stored so the destructor can cancel it; each tick spawns its own updateSpeed.
  speedTimer_ = Timer::periodic(kSpeedPeriod, [this] { spawn(updateSpeed()); });
}

Task<void> ControlPanel::updateSpeed() {
  LifetimeToken alive = lifetime_.token();
  auto proxy = services_.proxy;
  try {
    EncodableMap stats = co_await proxy->getNetworkStats();
    if (!alive) co_return;
    double up = numberOf(stats, "uploadSpeed");
    double down = numberOf(stats, "downloadSpeed");
    bool flag = flagOf(stats, "isProxyRunning");
    // The core's own flag overrides running_, catching a start or stop that happened outside this
    // panel; the address is refetched only on a change.
    if (flag != running_) {
      running_ = flag;
      std::string info = co_await getRunningInfo();
      if (!alive) co_return;
      runningInfo_ = std::move(info);
      changed();
    }
    uploadText_ = formatSpeed(up);
    downloadText_ = formatSpeed(down);
    // Called on each tick so the speeds redraw every 1600 ms.
    changed();
  } catch (const std::exception& e) {
    printLine(std::string("Error updating speed: ") + e.what());
  }
}

Task<void> ControlPanel::toggleConnection() {
  LifetimeToken alive = lifetime_.token();
  auto proxy = services_.proxy;
  auto logEvent = services_.logEvent;
  // Stamped first, even when no server is chosen, so an IP test from an earlier connect finds a
  // newer stamp and stays silent.
  lastToggleTime_ = wallNowMillis();
  if (currentServer_.empty()) {
    notice({tr("controlpanelpage.Select_a_server_first"), 2s});
    co_return;
  }
  bool wasRunning = running_;
  if (!wasRunning) {
    connecting_ = true;
    // Only connects show the spinner. connectBegun_ is never cleared, so from now on checkStatus
    // skips its desktop reset.
    connectBegun_ = true;
    changed();
  }
  std::string failure;
  try {
    if (wasRunning) {
      if (logEvent) logEvent("discon");
      bool stopped = co_await proxy->stopProxy();
      if (!alive) co_return;
      // A stop that reports failure leaves the panel running.
      running_ = !stopped;
      connecting_ = false;
      changed();
      tellKeptDesktop();
      co_return;
    }
    if (logEvent) logEvent("con");
    EncodableMap record = ProxyService::recordToMap(currentServer_);
    EncodableMap result = co_await proxy->connect(std::move(record));
    if (!alive) co_return;
    co_await showStartAnswer(std::move(result));
    co_return;
  } catch (const std::exception& e) {
    // Covers a throwing stop as well as a throwing connect; running_ keeps its value and only
    // connecting_ is cleared below.
    failure = readableError(e);
  }
  if (!alive) co_return;
  connecting_ = false;
  changed();
  connectFailed(failure);
}

Task<void> ControlPanel::showStartAnswer(EncodableMap result) {
  LifetimeToken alive = lifetime_.token();
  // On success connecting_ stays set: delayAfterConnect, or a followed restart, clears it.
  if (successOf(result)) {
    // Taken now, so the IP test can tell whether another toggle or restart came before its check.
    int64_t stamp = lastToggleTime_;
    Task<void> ipTest = testProxyIP(stamp);
    spawn(std::move(ipTest));
    spawn(delayAfterConnect());
    co_return;
  }
  running_ = false;
  connecting_ = false;
  changed();
  // Three failure cases: an explained start failure (8 s error), an "error" entry (3 s), or
  // neither, in which case only the address is refreshed.
  if (std::string explained = startFailureText(result); !explained.empty()) {
    notice({explained, 8s, PageNotice::Kind::Error});
  } else if (result.find("error")) {
    connectFailed(textOf(result, "error"));
  } else {
    std::string info = co_await getRunningInfo();
    if (!alive) co_return;
    runningInfo_ = std::move(info);
    changed();
  }
}

void ControlPanel::connectFailed(const std::string& error) {
  // The prefix is the one text here that is not translated.
  notice({"Connection failed: " + error, 3s, PageNotice::Kind::Error});
}

void ControlPanel::coreStopped(const ProxyCoreStop& stop) {
  running_ = false;
  connecting_ = false;
  runningInfo_.clear();
  changed();
  notice({coreStoppedText(stop), 10s, PageNotice::Kind::Error});
}

void ControlPanel::tellKeptDesktop() {
  // desktopKept gives a value only when the desktop still points at the proxy; otherwise nothing
  // is shown.
  if (auto kept = services_.proxy->desktopKept())
    notice({keptDesktopText(*kept), 10s, PageNotice::Kind::Error});
}

Task<void> ControlPanel::delayAfterConnect() {
  LifetimeToken alive = lifetime_.token();
  // Marks the panel connected 522 ms (10 + 512) after a successful start.
  co_await sleep(kStartFollowUpDelay + kAfterConnectDelay);
  if (!alive) co_return;
  // A restart for a change follows this start: the panel shows its answer instead.
  if (restartFollowed_) co_return;
  std::string info = co_await getRunningInfo();
  if (!alive) co_return;
  runningInfo_ = std::move(info);
  running_ = true;
  connecting_ = false;
  changed();
}

Task<void> ControlPanel::testProxyIP(int64_t stamp) {
  LifetimeToken alive = lifetime_.token();
  auto proxy = services_.proxy;
  co_await sleep(kStartFollowUpDelay);
  if (!alive) co_return;
  std::string ip = co_await proxy->getProxyIP();
  if (!alive) co_return;
  // One retry after 800 ms, only when the first answer is empty.
  if (ip.empty()) {
    co_await sleep(kProxyIpRetryDelay);
    if (!alive) co_return;
    ip = co_await proxy->getProxyIP();
    if (!alive) co_return;
  }
  // Warns only when the answer has fewer than four characters, no toggle or restart happened
  // since, and the panel shows running.
  if (ip.size() < 4 && stamp == lastToggleTime_ && running_) {
    notice({tr("controlpanelpage.The_current_server_appears_to_be_unavailable"), 10s});
  }
}

Task<void> ControlPanel::checkToReconnect() {
  LifetimeToken alive = lifetime_.token();
  auto proxy = services_.proxy;
  // Only one follower at a time, because restartFollowed_ stays set until its answer arrives.
  if (connecting_) {
    // The connect or restart under way may have read the settings before this change.
    if (!restartFollowed_) spawn(followRestart());
    co_return;
  }
  // Nothing is running to restart, so the new mode or server only needs a redraw.
  if (!running_) {
    changed();
    co_return;
  }
  // The service stops and starts the proxy; the restart goes on when the panel closes meanwhile.
  if (services_.logEvent) services_.logEvent("con");
  // A new stamp silences IP tests from before this restart.
  lastToggleTime_ = wallNowMillis();
  running_ = false;
  connecting_ = true;
  runningInfo_.clear();
  changed();
  RestartAnswer answer = co_await askForRestart(proxy);
  if (!alive) co_return;
  co_await showRestartAnswer(std::move(answer));
}

Task<void> ControlPanel::followRestart() {
  LifetimeToken alive = lifetime_.token();
  // Held by this task, so the request reaches the service whatever becomes of the panel.
  auto proxy = services_.proxy;
  // Set before the wait so delayAfterConnect of the connect under way yields to this answer.
  restartFollowed_ = true;
  RestartAnswer answer = co_await askForRestart(proxy);
  if (!alive) co_return;
  restartFollowed_ = false;
  co_await showRestartAnswer(std::move(answer));
}

// Static and given the service by value, so it touches nothing of the panel; a throw becomes the
// failure text.
Task<ControlPanel::RestartAnswer> ControlPanel::askForRestart(std::shared_ptr<ProxyControl> proxy) {
  RestartAnswer answer;
  try {
    answer.start = co_await proxy->checkToReconnect();
  } catch (const std::exception& e) {
    answer.failure = readableError(e);
  }
  co_return answer;
}

Task<void> ControlPanel::showRestartAnswer(RestartAnswer answer) {
  if (answer.failure.empty() && answer.start) {
    co_await showStartAnswer(std::move(*answer.start));
    co_return;
  }
  // Nothing ran to restart (the connect before it failed), or the restart threw.
  connecting_ = false;
  changed();
  if (!answer.failure.empty()) connectFailed(answer.failure);
}

Task<void> ControlPanel::switchGlobalMode(bool value) {
  LifetimeToken alive = lifetime_.token();
  if (services_.logEvent) services_.logEvent("switchMode");
  // The redraw for the new mode comes from checkToReconnect.
  globalMode_ = value;
  // Stored before the restart, which builds the core's files from it.
  co_await AppSetting::setUserBoolConfig("globalMode", value);
  if (!alive) co_return;
  co_await checkToReconnect();
}

void ControlPanel::showServerPicker() {
  pickerShown_ = true;
  changed();
}

Task<void> ControlPanel::serverPicked(std::optional<ServerRecordMap> record) {
  LifetimeToken alive = lifetime_.token();
  if (!record) {
    pickerShown_ = false;
    changed();
    co_return;
  }
  // A record without "id" gives an empty id.
  auto idOf = [](const ServerRecordMap& r) {
    auto it = r.find("id");
    return it == r.end() ? std::string() : it->second;
  };
  std::string id = idOf(*record);
  // Choosing the server already in use only closes the picker: no reload, store or restart.
  if (!currentServer_.empty() && idOf(currentServer_) == id) {
    pickerShown_ = false;
    changed();
    co_return;
  }
  ServerRecordMap full = co_await ServerCoreManager::getServerById(id);
  if (!alive) co_return;
  // Closing the picker is shown at the next changed() call, which the path through
  // checkToReconnect makes.
  pickerShown_ = false;
  currentServer_ = std::move(full);
  co_await AppSetting::setUserStringConfig("corvelserver", id);
  if (!alive) co_return;
  co_await checkToReconnect();
}

void ControlPanel::openRuleEditor() {
  if (services_.logEvent) services_.logEvent("switchRule");
  // Only switches tabs; the rule editor belongs to the tab selection.
  tabs_.select(TabSelection::kRuleEditor);
}

}  // namespace corvelo
