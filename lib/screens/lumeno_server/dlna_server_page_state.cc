/*
 * Holds the media server panel's data: the shared folder list with its selection, the device name
 * and port, and whether the server runs, with folders and settings kept in user settings. Each
 * coroutine takes a lifetime token and checks it after its awaits before touching members, so a
 * state that ended mid-await changes nothing. Every visible change ends in the redraw hook. setUp
 * starts the folder and settings loads side by side, and the folder load ends by reading the
 * server status.
 */
#include "lib/screens/lumeno_server/dlna_server_page_state.h"

#include <glib.h>

#include <algorithm>
#include <charconv>

#include "lib/core/async/timer.h"
#include "lib/services/event_logging_service.h"
#include "lib/services/proxy_service.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/common_util.h"
#include "lib/utils/server_core_manager.h"

namespace corvelo {
namespace {

using namespace std::chrono_literals;
constexpr const char* kSelectedKey = "server_selected_folder";
constexpr const char* kNameKey = "dlna_device_name";
constexpr const char* kPortKey = "dlna_server_port";
// The port of the last successful start, so the address shows what the server really uses.
constexpr const char* kRunningPortKey = "dlna_running_port";

// A line break or another control character would reach the media server's configuration.
bool hasControlCharacter(const std::string& text) {
  // Bytes below 0x20 and DEL count; the unsigned cast keeps UTF-8 bytes above 0x7f from reading as
  // negative numbers and being refused.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

DlnaServerPageState::DlnaServerPageState(Hooks hooks) : hooks_(std::move(hooks)) {
  // Each hook left empty is filled with the real call, so a caller overrides only the ones it
  // passes.
  if (!hooks_.start)
    hooks_.start = [](EncodableMap options) { return ProxyService::instance().startShareServer(std::move(options)); };
  if (!hooks_.stop) hooks_.stop = [] { return ProxyService::instance().stopShareServer(); };
  if (!hooks_.status) hooks_.status = [] { return ProxyService::instance().getShareServerStatus(); };
  if (!hooks_.downloadsFolder)
    hooks_.downloadsFolder = []() -> std::optional<std::string> {
      const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      if (!folder || !*folder) return std::nullopt;
      return std::string(folder);
    };
  if (!hooks_.logEvent)
    hooks_.logEvent = [](const std::string& name) { EventLoggingService::instance().logEvent(name); };
}

void DlnaServerPageState::redraw() const {
  if (hooks_.redraw) hooks_.redraw();
}

void DlnaServerPageState::setUp() {
  spawn(initFolders());
  spawn(loadAdvancedSettings());
}

Task<void> DlnaServerPageState::loadAdvancedSettings() {
  LifetimeToken alive = lifetime_.token();
  std::string name = co_await AppSetting::getUserStringConfig(kNameKey, "MyUPnP");
  std::string port = co_await AppSetting::getUserStringConfig(kPortKey, "8200");
  std::string runningPort = co_await AppSetting::getUserStringConfig(kRunningPortKey, "");
  if (!alive) co_return;
  deviceName_ = name;
  serverPort_ = port;
  // Before any recorded start the address shows the configured port; after one it shows the port
  // of the last successful start, even if the setting changed since.
  runningPort_ = runningPort.empty() ? port : runningPort;
  redraw();
}

Task<void> DlnaServerPageState::initFolders() {
  LifetimeToken alive = lifetime_.token();
  std::vector<std::string> folders = co_await AppSetting::getUserStringListConfig({});
  if (!alive) co_return;
  // With no folders stored, the Downloads folder, when known, becomes the only shared folder and
  // the selection, and both are written before going on.
  if (folders.empty()) {
    if (auto downloads = hooks_.downloadsFolder()) {
      folders = {*downloads};
      co_await AppSetting::setUserStringListConfig(folders);
      co_await AppSetting::setUserStringConfig(kSelectedKey, *downloads);
      if (!alive) co_return;
    }
  }
  std::string selected = co_await AppSetting::getUserStringConfig(kSelectedKey, "");
  if (!alive) co_return;
  // A stored selection is kept only while it is still in the list; otherwise the first folder is
  // selected, or none when the list is empty.
  if (!selected.empty() && std::find(folders.begin(), folders.end(), selected) != folders.end())
    selectedFolder_ = selected;
  else if (!folders.empty())
    selectedFolder_ = folders.front();
  else
    selectedFolder_.reset();
  sharedFolders_ = std::move(folders);
  // Loading ends once the folders are known, independent of the settings load, which may finish
  // later and redraw again.
  loading_ = false;
  redraw();
  co_await reloadStatus();
}

Task<void> DlnaServerPageState::reloadStatus() {
  LifetimeToken alive = lifetime_.token();
  EncodableMap status = co_await hooks_.status();
  if (!alive) co_return;
  const auto* success = status.find("success");
  // Running only when "success" holds a bool that is true; a missing key or a value of another
  // type counts as stopped.
  running_ = success && success->getIf<bool>() && *success->getIf<bool>();
  sharePath_ = status.stringAt("sharePath");
  shareHost_ = status.stringAt("shareHost");
  // A share path shorter than three characters, such as "" or "/", is replaced by the selected
  // folder, or "" when none is selected.
  if (sharePath_.size() < 3) sharePath_ = selectedFolder_.value_or("");
  redraw();
}

void DlnaServerPageState::storeFolders() {
  spawn(AppSetting::setUserStringListConfig(sharedFolders_));
}

void DlnaServerPageState::chooseFolder(const std::string& path) {
  // Reselecting the current folder writes nothing, and a path outside the list is ignored.
  if (selectedFolder_ == path) return;
  if (std::find(sharedFolders_.begin(), sharedFolders_.end(), path) == sharedFolders_.end()) return;
  selectedFolder_ = path;
  spawn(AppSetting::setUserStringConfig(kSelectedKey, path));
  storeFolders();
  redraw();
}

void DlnaServerPageState::addFolder(const std::string& path) {
  // Checked before the empty and duplicate tests, so a control character always gives a notice,
  // while an empty or already listed path is dropped silently.
  if (hasControlCharacter(path)) {
    hooks_.notice(tr("lumeno_server.common.error"), tr("lumeno_server.common.folder_invalid"), 0);
    return;
  }
  if (path.empty() || std::find(sharedFolders_.begin(), sharedFolders_.end(), path) != sharedFolders_.end())
    return;
  sharedFolders_.push_back(path);
  selectedFolder_ = path;
  storeFolders();
  redraw();
}

void DlnaServerPageState::removeSelectedFolder() {
  if (!selectedFolder_) return;
  std::erase(sharedFolders_, *selectedFolder_);
  // The first remaining folder is selected afterwards, so removing "b" from [a, b, c] selects "a",
  // and removing the last folder leaves no selection.
  if (sharedFolders_.empty())
    selectedFolder_.reset();
  else
    selectedFolder_ = sharedFolders_.front();
  storeFolders();
  redraw();
}

Task<DlnaServerPageState::EncodableMap> DlnaServerPageState::startArguments() {
  std::string deviceId = co_await CommonUtil::getDeviceId();
  bool chinese = co_await ServerCoreManager::isChineseUser();
  // The suffix is added only to the sent name, so the stored name stays as typed; languageIsCN
  // goes out as a 32-bit 1 or 0.
  EncodableMap arguments{{"deviceName", deviceName_ + " - Corvelo"},
                         {"sharePath", selectedFolder_.value_or("")},
                         {"serverPort", serverPort_},
                         {"deviceId", deviceId},
                         {"languageIsCN", static_cast<int32_t>(chinese ? 1 : 0)}};
  co_return arguments;
}

Task<void> DlnaServerPageState::startOrStopDLNAServer() {
  LifetimeToken alive = lifetime_.token();
  hooks_.logEvent("toggleDLNA");
  ShareServerStart answer;
  // The port is captured before any await, so a save made during the start does not change which
  // port is recorded as running.
  std::string startedPort = serverPort_;
  if (running_) {
    answer.started = co_await hooks_.stop();
  } else {
    if (!selectedFolder_) co_return;
    EncodableMap arguments = co_await startArguments();
    if (!alive) co_return;
    answer = co_await hooks_.start(std::move(arguments));
    if (answer.started) co_await AppSetting::setUserStringConfig(kRunningPortKey, startedPort);
  }
  if (!alive) co_return;
  if (!answer.started) {
    hooks_.notice(tr("lumeno_server.common.error"), refusalMessage(answer), 0);
    co_return;
  }
  // running_ still holds the state from before the call here, so only a successful start updates
  // the shown port, and a stop leaves it.
  if (!running_) runningPort_ = startedPort;
  // After a short pause the status is asked again, and running_ then comes from the status rather
  // than from this answer.
  co_await sleep(50ms);
  if (!alive) co_return;
  co_await reloadStatus();
}

std::string DlnaServerPageState::refusalMessage(const ShareServerStart& answer) {
  const std::string refused = tr("lumeno_server.common.cannot_start_stop_server");
  // A missing program takes precedence over any reason; a reason not named here gives only the
  // general line.
  if (!answer.missingProgram.empty()) {
    return refused + "\n" +
           fillPlaceholders(
               tr("lumeno_server.common.program_missing"),
               {{"program", answer.missingProgram}, {"folders", answer.searchedFolders}});
  }
  if (answer.reason == "portInUse") {
    return refused + "\n" +
           fillPlaceholders(tr("lumeno_server.common.port_in_use"),
                            {{"port", std::to_string(answer.port)}});
  }
  if (answer.reason == "folderMissing" || answer.reason == "folderUnreadable") {
    const char* key = answer.reason == "folderMissing" ? "lumeno_server.common.folder_missing"
                                                       : "lumeno_server.common.folder_unreadable";
    return refused + "\n" + fillPlaceholders(tr(key), {{"folder", answer.folder}});
  }
  return refused;
}

std::string DlnaServerPageState::deviceNameError(const std::string& name) {
  if (name.empty()) return "lumeno_server.common.service_name_required";
  if (hasControlCharacter(name)) return "lumeno_server.common.service_name_invalid";
  return "";
}

std::string DlnaServerPageState::serverPortError(const std::string& port) {
  if (port.empty()) return "lumeno_server.common.server_port_required";
  int value = 0;
  // from_chars must consume the whole text, so "8200x", "+8200" and " 8200" are refused, as is
  // overflow through ec and any value outside 1024 to 65535, such as "80".
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || value < 1024 || value > 65535)
    return "lumeno_server.common.server_port_invalid";
  return "";
}

Task<void> DlnaServerPageState::saveAdvancedSettings(std::string deviceName, std::string port) {
  LifetimeToken alive = lifetime_.token();
  // Both settings are written before the members change; while the server runs, a 3-second notice
  // says the new values apply after a restart.
  co_await AppSetting::setUserStringConfig(kNameKey, deviceName);
  co_await AppSetting::setUserStringConfig(kPortKey, port);
  if (!alive) co_return;
  deviceName_ = std::move(deviceName);
  serverPort_ = std::move(port);
  redraw();
  if (running_)
    hooks_.notice(tr("lumeno_server.common.save_success"),
                  tr("lumeno_server.common.new_settings_will_take_effect_after_restarting"), 3);
}

}  // namespace corvelo
