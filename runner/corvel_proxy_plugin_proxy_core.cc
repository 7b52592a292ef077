// The proxy core's handlers of CorvelProxyPlugin: start, stop, status and the reset check.
#include <filesystem>
#include <iostream>

#include "runner/child_start_steps.h"
#include "runner/corvel_log_folder.h"
#include "runner/corvel_proxy_plugin.h"
#include "runner/process_monitor.h"
#include "runner/proxy_core_arguments.h"
#include "runner/proxy_start_failure.h"
#include "runner/system_proxy_settings.h"

using embedding::EncodableMap;
using embedding::EncodableValue;

void CorvelProxyPlugin::StartProxy(const embedding::MethodCall& call, EncodableValue& response) {
  bool success = false;
  bool exitedAtOnce = false;
  std::vector<std::string> arguments;
  int32_t usepac = 0;
  if (childAlive(proxyMonitor)) {
    std::cout << "Proxy is already running" << std::endl;
    success = true;
    // A second start (the tray's beside the panel's) points the desktop at the running proxy
    // again, in the mode that proxy runs in.
    usepac = runningUsePac;
  } else if (std::error_code error; !std::filesystem::exists(proxyPath, error)) {
    std::cerr << "Proxy executable not found at: " << proxyPath << std::endl;
  } else {
    try {
      ProxyCoreStart start = readProxyCoreStart(call.arguments, remotePort);
      for (const auto& line : start.warnings) std::cerr << line << std::endl;
      usepac = start.usepac;
      if (start.listenHost) localHost = *start.listenHost;
      if (start.givenSocksPort) remotePort = *start.givenSocksPort;
      if (start.argumentsAreMap) httpPort = start.httpPort;
      if (start.pacFilePath) pacFilePath = *start.pacFilePath;

      const std::string logFolder = corvelLogFolder();
      child_start_steps::createLogFolder(logFolder);
      child_start_steps::ensureExecutable(proxyPath, "Proxy executable", "proxy executable");
      const std::string workingDir = std::filesystem::path(proxyPath).parent_path().string();
      child_start_steps::ensureWorkingFolder(workingDir);
      if (std::error_code error; !std::filesystem::exists(proxyPath, error)) {
        std::cerr << "Proxy executable not found at: " << proxyPath << std::endl;
        response = EncodableMap{{"success", false}, {"error", "Proxy executable not found"}};
        return;
      }
      // The earlier monitor's core no longer runs; a restart it still has due must not come
      // after this start.
      if (proxyMonitor) proxyMonitor->stop();
      proxyMonitor = std::make_unique<ProcessMonitor>(proxyPath, start.arguments, workingDir,
                                                      start.userid, logFolder + "/proxy.log");
      recordChildrenOf(*proxyMonitor, proxyPath);
      watchProxyCoreEnd(*proxyMonitor);
      proxyMonitor->setMaxRestarts(5);
      proxyMonitor->setRestartInterval(60);
      proxyMonitor->setRestartDelay(proxyRestartDelay);
      proxyMonitor->startMonitoring();
      child_start_steps::waitForStartCheck();
      // A core that ended at once is in the pause before its restart, where isRunning() still
      // holds; the check asks for a child that is alive.
      success = proxyMonitor->isChildAlive();
      if (success) {
        runningUsePac = usepac;
        std::cout << "Proxy started successfully and is still running" << std::endl;
      } else {
        std::cerr << "Proxy started but exited immediately" << std::endl;
        // A core that cannot start is a stopped proxy: no restart may bring it up later with
        // nothing pointing at it.
        proxyMonitor->stop();
        arguments = start.arguments;
        exitedAtOnce = true;
      }
      std::cout << "Proxy executable: " << proxyPath << std::endl;
      std::cout << "Working directory: " << workingDir << std::endl;
    } catch (const std::exception& error) {
      std::cerr << "Failed to start proxy: " << error.what() << std::endl;
      success = false;
    }
  }

  std::string error = "Failed to start proxy";
  bool desktopKept = false;
  if (success && !systemProxy->setSystemProxy(usepac == 1, "127.0.0.1", remotePort, "127.0.0.1",
                                              httpPort, "file://" + pacFilePath)) {
    // A core that nothing points at is no working proxy: the start fails as a whole, and what
    // the set wrote before it failed goes back.
    std::cerr << "Failed to set system proxy, stopping the proxy core" << std::endl;
    error = setFailureText(systemProxy->lastFailure());
    desktopKept = !putBackDesktop();
    proxyMonitor->stop();
    success = false;
  }
  if (success) recordDesktop(true);
  EncodableMap answer{{"success", success},
                      {"remotePort", remotePort},
                      {"httpPort", httpPort},
                      {"localHost", localHost}};
  if (!success) answer.set("error", error);
  if (exitedAtOnce) explainEarlyExit(arguments, answer);
  if (desktopKept) addKeptDesktop(answer);
  response = std::move(answer);
}

std::string CorvelProxyPlugin::setFailureText(
    const std::optional<SystemProxySettings::Failure>& failure) {
  using Kind = SystemProxySettings::Failure::Kind;
  const std::string text = "Failed to set system proxy";
  if (!failure) return text;
  switch (failure->kind) {
    case Kind::NotRecorded:
      return "The system proxy was left as it is: its record cannot be saved (" + failure->detail +
             ")";
    case Kind::NotRun:
      return text + ": " + failure->tool + " could not be run";
    default:
      return text;
  }
}

void CorvelProxyPlugin::explainEarlyExit(const std::vector<std::string>& arguments,
                                         EncodableMap& answer) {
  using proxy_start_failure::optionValue;
  std::vector<std::pair<std::string, int>> listeners{{localHost, httpPort},
                                                     {localHost, remotePort}};
  const std::string shareHost = optionValue(arguments, "--share-host");
  const std::string sharePort = optionValue(arguments, "--share-port");
  if (!shareHost.empty() && !sharePort.empty()) {
    try {
      listeners.emplace_back(shareHost, std::stoi(sharePort));
    } catch (const std::exception&) {
      // Not a number: the core could not have listened there either.
    }
  }
  if (auto port = proxy_start_failure::portInUse(listeners)) {
    std::cerr << "Port " << *port << " is already in use" << std::endl;
    answer.set("reason", "portInUse");
    answer.set("port", static_cast<int32_t>(*port));
  } else {
    answer.set("reason", "coreExited");
  }
  answer.set("logFile", proxyCoreLog());
}

void CorvelProxyPlugin::StopProxy(const embedding::MethodCall& call, EncodableValue& response) {
  // The app's exit stops the proxy first: its bound for the desktop begins here.
  if (const auto* arguments = call.arguments.getIf<EncodableMap>()) {
    const EncodableValue* atExit = arguments->find("atExit");
    if (atExit && atExit->getIf<bool>() && *atExit->getIf<bool>()) BeginExit();
  }
  // A core in the pause before its restart is stopped too, so it cannot come back unasked.
  if (!supervising(proxyMonitor)) {
    std::cout << "Proxy is not running" << std::endl;
    // A put-back the desktop refused earlier is due still: true only once it holds.
    const bool restored = !systemProxy->holdsOurs() || putBackDesktop();
    response = restored ? EncodableValue(true) : EncodableValue(keptDesktopAnswer());
    return;
  }
  try {
    const bool restored = putBackDesktop();
    proxyMonitor->stop();
    std::cout << "Proxy stopped successfully" << std::endl;
    response = restored ? EncodableValue(true) : EncodableValue(keptDesktopAnswer());
  } catch (const std::exception& error) {
    std::cerr << "Failed to stop proxy: " << error.what() << std::endl;
    response = false;
  }
}

void CorvelProxyPlugin::GetProxyStatus(const embedding::MethodCall&, EncodableValue& response) {
  response = EncodableMap{{"success", childAlive(proxyMonitor)},
                          {"remotePort", remotePort},
                          {"httpPort", httpPort},
                          {"localHost", localHost}};
}

desktop_proxy::OurProxy CorvelProxyPlugin::deadOwnEndpoints(const EncodableValue& arguments) {
  const auto* map = arguments.getIf<EncodableMap>();
  const std::string& desktop = systemProxy->desktop();
  // Only the app logic knows what it is set to: without its ports nothing is looked for.
  if (!map || !map->find("httpPort") || supervising(proxyMonitor) ||
      (desktop != "GNOME" && desktop != "KDE"))
    return {};
  {
    std::lock_guard lock(retryMutex);
    if (exiting) return {};
  }
  auto dead = [](int port) {
    return port > 0 && port < 65536 &&
           !proxy_start_failure::portInUse({{"127.0.0.1", port}}).has_value();
  };
  desktop_proxy::OurProxy own;
  for (const char* key : {"httpPort", "socksPort"}) {
    const auto* port = map->find(key);
    if (!port || !port->getIf<int32_t>() || !dead(*port->getIf<int32_t>())) continue;
    (std::string(key) == "httpPort" ? own.httpPorts : own.socksPorts)
        .push_back(*port->getIf<int32_t>());
  }
  if (dead(SystemProxySettings::kPacServerPort))
    own.pacAddresses.push_back(desktop_proxy::pacAddressFor(SystemProxySettings::kPacServerPort));
  return own;
}

void CorvelProxyPlugin::CheckResetProxyConfig(const embedding::MethodCall& call,
                                              EncodableValue& response) {
  // Only what this host or a killed one set goes back, and a dead proxy of ours that no record
  // tells of (it was lost, or never written): with nothing of ours no tool runs.
  const desktop_proxy::OurProxy dead = deadOwnEndpoints(call.arguments);
  const bool restored = putBackDesktop(dead);
  // The user is told once: after this put-back the desktop no longer names it.
  const bool repaired = restored && !dead.empty() && systemProxy->resetWrote();
  if (supervising(proxyMonitor)) {
    try {
      proxyMonitor->stop();
      std::cout << "Proxy stopped successfully" << std::endl;
    } catch (const std::exception& error) {
      std::cerr << "Failed to stop proxy: " << error.what() << std::endl;
    }
  } else {
    std::cout << "Proxy is not running" << std::endl;
  }
  if (repaired) {
    std::cout << "The desktop named a proxy of ours that no longer runs: put back" << std::endl;
    response = EncodableMap{{"success", true}, {"desktopRepaired", true}};
    return;
  }
  response = restored ? EncodableValue(true) : EncodableValue(keptDesktopAnswer());
}
