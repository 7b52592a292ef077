// The media server's handlers of CorvelProxyPlugin: start, stop and status.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>

#include "common/program_lookup.h"
#include "runner/child_start_steps.h"
#include "runner/corvel_log_folder.h"
#include "runner/corvel_proxy_plugin.h"
#include "runner/media_server_arguments.h"
#include "runner/network_stats.h"
#include "runner/process_monitor.h"
#include "runner/proxy_start_failure.h"
#include "tools/corvelu/media_daemon.h"

using embedding::EncodableMap;
using embedding::EncodableValue;

namespace {

// Why the daemon could not serve this start, as an answer for the page; nothing when it can.
std::optional<EncodableMap> mediaServerRefusal(const MediaServerStart& start) {
  std::error_code error;
  if (!std::filesystem::is_directory(start.shareFolder, error)) {
    std::cerr << "DLNA share folder not found: " << start.shareFolder << std::endl;
    return EncodableMap{
        {"success", false}, {"reason", "folderMissing"}, {"sharePath", start.shareFolder}};
  }
  // The daemon runs as this user: a folder it may not list or enter would be served empty.
  if (::faccessat(AT_FDCWD, start.shareFolder.c_str(), R_OK | X_OK, AT_EACCESS) != 0) {
    std::cerr << "DLNA share folder cannot be read: " << start.shareFolder << std::endl;
    return EncodableMap{
        {"success", false}, {"reason", "folderUnreadable"}, {"sharePath", start.shareFolder}};
  }
  // The daemon listens for HTTP on every address of its port.
  if (proxy_start_failure::portInUse({{"0.0.0.0", start.serverPort}})) {
    std::cerr << "DLNA port " << start.serverPort << " is already in use" << std::endl;
    return EncodableMap{{"success", false}, {"reason", "portInUse"}, {"port", start.serverPort}};
  }
  return std::nullopt;
}

}  // namespace

void CorvelProxyPlugin::StartDLNAService(const embedding::MethodCall& call,
                                         EncodableValue& response) {
  if (childAlive(dlnaMonitor)) {
    std::cout << "DLNA service is already running" << std::endl;
    response = true;
    return;
  }
  if (std::error_code error; !std::filesystem::exists(dlnaPath, error)) {
    std::cerr << "DLNA executable not found at: " << dlnaPath << std::endl;
    response = false;
    return;
  }
  // Without its daemon the media server would only fail and be restarted; the page says
  // where the daemon was looked for.
  const std::string daemon = mediaDaemon.empty() ? corvelu::kMediaDaemon : mediaDaemon;
  if (const program_lookup::Found found = program_lookup::find(daemon); !found.found()) {
    std::cerr << "DLNA media server program " << daemon << " not found in " << found.searchedText()
              << std::endl;
    response = EncodableMap{
        {"success", false}, {"missingProgram", daemon}, {"searchedFolders", found.searchedText()}};
    return;
  }
  try {
    MediaServerStart start = readMediaServerStart(call.arguments);
    for (const auto& line : start.warnings) std::cerr << line << std::endl;
    // The daemon would only end at once, with its reason in its own log: the page names it.
    if (auto refusal = mediaServerRefusal(start)) {
      response = std::move(*refusal);
      return;
    }
    if (start.sharePath) dlnaSharePath = *start.sharePath;

    const std::string logFolder = corvelLogFolder();
    child_start_steps::createLogFolder(logFolder);
    child_start_steps::ensureExecutable(dlnaPath, "DLNA executable", "DLNA executable");
    const std::string workingDir = std::filesystem::path(dlnaPath).parent_path().string();
    child_start_steps::ensureWorkingFolder(workingDir);
    if (std::error_code error; !std::filesystem::exists(dlnaPath, error)) {
      std::cerr << "DLNA executable not found at: " << dlnaPath << std::endl;
      response = false;
      return;
    }
    // A restart the earlier monitor still has due must not come after this start.
    if (dlnaMonitor) dlnaMonitor->stop();
    // The media server gets no start token: its identity is empty.
    dlnaMonitor = std::make_unique<ProcessMonitor>(dlnaPath, start.arguments, workingDir, "",
                                                   logFolder + "/dlna.log");
    recordChildrenOf(*dlnaMonitor, dlnaPath);
    dlnaMonitor->setMaxRestarts(5);
    dlnaMonitor->setRestartInterval(60);
    dlnaMonitor->setRestartDelay(2);

    std::string line = "Starting DLNA service with arguments:";
    for (const auto& argument : start.arguments) line += " " + argument;
    std::cout << line << std::endl;

    dlnaMonitor->startMonitoring();
    child_start_steps::waitForStartCheck();
    const bool running = dlnaMonitor->isChildAlive();
    if (running) {
      std::cout << "DLNA service started successfully and is still running" << std::endl;
    } else {
      std::cerr << "DLNA service started but exited immediately" << std::endl;
      // A start that failed is a stopped server: no restart may bring it up unasked.
      dlnaMonitor->stop();
    }
    std::cout << "DLNA executable: " << dlnaPath << std::endl;
    std::cout << "Working directory: " << workingDir << std::endl;
    response = running;
  } catch (const std::exception& error) {
    std::cerr << "Failed to start DLNA service: " << error.what() << std::endl;
    response = false;
  }
}

void CorvelProxyPlugin::StopDLNAService(const embedding::MethodCall&, EncodableValue& response) {
  std::cout << "StopDLNAService called (Linux implementation)" << std::endl;
  if (!supervising(dlnaMonitor)) {
    std::cout << "DLNA service is not running" << std::endl;
    response = true;
    return;
  }
  try {
    dlnaMonitor->stop();
    std::cout << "DLNA service stopped successfully" << std::endl;
    response = true;
  } catch (const std::exception& error) {
    std::cerr << "Failed to stop DLNA service: " << error.what() << std::endl;
    response = false;
  }
}

void CorvelProxyPlugin::GetDLNAStatus(const embedding::MethodCall&, EncodableValue& response) {
  const std::string shareHost = NetworkStats::GetLocalNetworkIP();
  response = EncodableMap{
      {"success", childAlive(dlnaMonitor)}, {"sharePath", dlnaSharePath}, {"shareHost", shareHost}};
}
