#include "runner/corvel_proxy_plugin.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <mutex>
#include <set>
#include <string_view>

#include "embedding/method_channel.h"
#include "runner/call_worker.h"
#include "runner/corvel_log_folder.h"
#include "runner/leftover_record.h"
#include "runner/network_stats.h"
#include "runner/process_monitor.h"
#include "runner/system_proxy_settings.h"

using embedding::EncodableMap;
using embedding::EncodableValue;

namespace {

std::string joinPath(const std::string& folder, const char* name) {
  return folder + "/" + name;
}

// The plugins alive in this process, for the host's shutdown.
std::mutex livePluginsMutex;
std::set<CorvelProxyPlugin*>& livePlugins() {
  static std::set<CorvelProxyPlugin*> plugins;
  return plugins;
}

}  // namespace

class CorvelProxyPlugin::EventSender : public embedding::Plugin {
 public:
  EventSender(embedding::BinaryMessenger& messenger, CorvelProxyPlugin& plugin)
      : channel_(messenger, "corvel.proxy"), plugin_(plugin) {
    plugin_.events = this;
  }
  ~EventSender() override {
    if (plugin_.events == this) plugin_.events = nullptr;
  }
  void send(const std::string& method, const EncodableValue& arguments) {
    channel_.invokeMethod(method, arguments);
  }

 private:
  embedding::MethodChannel channel_;
  CorvelProxyPlugin& plugin_;
};

CorvelProxyPlugin& CorvelProxyPlugin::RegisterWithRegistrar(embedding::PluginRegistrar& registrar) {
  embedding::MethodChannel channel(registrar.messenger(), "corvel.proxy");
  // Lives until the process ends; the host's shutdown stops what it started.
  auto* plugin = new CorvelProxyPlugin();
  channel.setMethodCallHandler(
      [plugin](const embedding::MethodCall& call, std::unique_ptr<embedding::MethodResult> result) {
        plugin->HandleMethodCallAsync(call, std::move(result));
      });
  registrar.addPlugin(makeEventSender(registrar.messenger(), *plugin));
  return *plugin;
}

std::unique_ptr<embedding::Plugin> CorvelProxyPlugin::makeEventSender(
    embedding::BinaryMessenger& messenger, CorvelProxyPlugin& plugin) {
  return std::make_unique<EventSender>(messenger, plugin);
}

void CorvelProxyPlugin::ShutdownAll() {
  std::set<CorvelProxyPlugin*> plugins;
  {
    std::lock_guard lock(livePluginsMutex);
    plugins = livePlugins();
  }
  for (auto* plugin : plugins) plugin->Shutdown();
}

void CorvelProxyPlugin::BeginExitAll() {
  std::lock_guard lock(livePluginsMutex);
  for (auto* plugin : livePlugins()) plugin->BeginExit();
}

CorvelProxyPlugin::CorvelProxyPlugin() {
  std::cout << "CorvelProxyPlugin constructor called" << std::endl;
  systemProxy = std::make_unique<SystemProxySettings>();
  // The record names what a set is about to change before the first change: a host killed in
  // the middle leaves the next one all it needs to put it back. A record that cannot be
  // written stops the set before it changes anything.
  systemProxy->onBeforeWrites([this] { return recordDesktop(true); });
  // So are the desktop's tools while they run: one a killed host left running would land its
  // write after the next host's put-back.
  systemProxy->onToolRuns([this](int pid, const std::string& executable, bool running) {
    if (!leftovers) return;
    if (running)
      leftovers->addChild(pid, executable);
    else
      leftovers->removeChild(pid);
  });
  worker = std::make_unique<CallWorker>();
  {
    std::lock_guard lock(livePluginsMutex);
    livePlugins().insert(this);
  }

  char buffer[4096];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length == -1) {
    std::cerr << "Failed to get executable path" << std::endl;
    return;
  }
  std::string executable(buffer, static_cast<size_t>(length));
  std::string folder = executable.substr(0, executable.find_last_of('/'));
  proxyPath = joinPath(folder, "plugins/corveln");
  std::cout << "Proxy path: " << proxyPath << std::endl;
  pacFilePath = joinPath(folder, "mydata/auto.pac");
  dlnaPath = joinPath(folder, "plugins/corvelu");
  std::cout << "DLNA path: " << dlnaPath << std::endl;
}

CorvelProxyPlugin::~CorvelProxyPlugin() {
  {
    std::lock_guard lock(livePluginsMutex);
    livePlugins().erase(this);
  }
  // Whatever the worker still runs ends before what it uses goes.
  endWorker(SystemProxySettings::Clock::time_point::max());
  Shutdown();
  // The put-back was Shutdown's, within its bound; the settings' own reset gets no more time.
  systemProxy->stopToolsBy(SystemProxySettings::Clock::now());
  systemProxy.reset();
  dlnaMonitor.reset();
  proxyMonitor.reset();
}

void CorvelProxyPlugin::BeginExit() {
  // The exit waits for the desktop to be put back, but a hanging tool must not hold it.
  const auto deadline = SystemProxySettings::Clock::now() + shutdownBound;
  systemProxy->stopToolsBy(deadline);
  std::lock_guard lock(retryMutex);
  exiting = true;
  exitDeadline = std::min(exitDeadline, deadline);
}

void CorvelProxyPlugin::endWorker(SystemProxySettings::Clock::time_point deadline) {
  worker->shutdown(
      [this] {
        if (systemProxy->holdsOurs()) putBackDesktop();
      },
      deadline);
}

void CorvelProxyPlugin::Shutdown() {
  BeginExit();
  SystemProxySettings::Clock::time_point deadline;
  {
    std::lock_guard lock(retryMutex);
    deadline = exitDeadline;
  }
  // The tools are stopped at the deadline; the worker is given a little more to see that.
  endWorker(deadline + kWorkerGrace);
  {
    // The worker has ended: nothing adds a retry any more, and none may come after the plugin.
    std::lock_guard lock(retryMutex);
    if (retrySource != 0) g_source_remove(retrySource);
    retrySource = 0;
  }
  for (auto* monitor : {&proxyMonitor, &dlnaMonitor}) {
    if (!supervising(*monitor)) continue;
    try {
      (*monitor)->stop();
    } catch (const std::exception& error) {
      std::cerr << "Failed to stop process: " << error.what() << std::endl;
    }
  }
}

void CorvelProxyPlugin::UseLeftoverRecord(const std::string& path, const std::string& earlier) {
  worker->post(
      [this, path, earlier] {
        auto record = std::make_shared<LeftoverRecord>(path);
        LeftoverRecord::Found found = record->takeOverWith(earlier);
        LeftoverRecord::stopChildren(found.children);
        leftovers = record;
        if (found.desktop) {
          // The user's setting the killed host saved goes back where the desktop still names
          // that host's proxy.
          systemProxy->useSavedSetting(found.desktop->saved);
          desktop_proxy::OurProxy theirs{{found.desktop->httpPort}, {found.desktop->socksPort}, {}};
          if (!found.desktop->pacAddress.empty()) theirs.pacAddresses = {found.desktop->pacAddress};
          systemProxy->countAsOurs(theirs);
          // Until the desktop took it, the record keeps naming it: for this host's later
          // put-backs, or for the next host when this one is killed or refused meanwhile.
          putBackDesktop();
        }
        return EncodableValue();
      },
      [](const EncodableValue&) {});
}

void CorvelProxyPlugin::recordChildrenOf(ProcessMonitor& monitor, const std::string& program) {
  if (!leftovers) return;
  monitor.setChildHook([record = leftovers, program](int pid, bool alive) {
    if (alive) {
      record->addChild(pid, program);
    } else {
      record->removeChild(pid);
    }
  });
}

void CorvelProxyPlugin::watchProxyCoreEnd(ProcessMonitor& monitor) {
  const uint64_t generation = ++proxyGeneration;
  // On the monitor thread: the rest waits its turn on the worker, after the call being handled.
  monitor.setEndHook([this, generation](bool gaveUp) {
    worker->post(
        [this, generation, gaveUp]() -> EncodableValue {
          if (generation != proxyGeneration || supervising(proxyMonitor)) return EncodableValue();
          std::cerr << (gaveUp ? "Proxy core kept exiting: the desktop proxy is put back"
                               : "Proxy core exited: the desktop proxy is put back")
                    << std::endl;
          EncodableMap stopped{{"reason", gaveUp ? "gaveUp" : "exited"},
                               {"logFile", proxyCoreLog()}};
          if (!putBackDesktop()) addKeptDesktop(stopped);
          return stopped;
        },
        [this](const EncodableValue& stopped) {
          if (!stopped.isNull() && events) events->send("proxyCoreStopped", stopped);
        });
  });
}

std::string CorvelProxyPlugin::recordDesktop(bool set) {
  if (!leftovers) return "";
  if (!set) {
    leftovers->clearDesktop();
    return "";
  }
  const auto& given = systemProxy->given();
  return leftovers->setDesktop({systemProxy->savedSetting(), httpPort, remotePort,
                                given.pacAddresses.empty() ? "" : given.pacAddresses.front()});
}

bool CorvelProxyPlugin::putBackDesktop(const desktop_proxy::OurProxy& also) {
  if (!systemProxy->resetSystemProxy(also)) {
    retryPutBackLater();
    return false;
  }
  recordDesktop(false);
  std::lock_guard lock(retryMutex);
  nextRetryDelay = firstRetryDelay;
  return true;
}

void CorvelProxyPlugin::retryPutBackLater() {
  std::lock_guard lock(retryMutex);
  // The next start, or the exit, puts it back too; one retry due at a time is enough.
  if (exiting || retrySource != 0) return;
  const auto delay = nextRetryDelay;
  nextRetryDelay = std::min(nextRetryDelay * 2, kLongestRetryDelay);
  retrySource = g_timeout_add(static_cast<guint>(delay.count()), onRetryDue, this);
}

int CorvelProxyPlugin::onRetryDue(void* data) {
  auto* self = static_cast<CorvelProxyPlugin*>(data);
  {
    std::lock_guard lock(self->retryMutex);
    self->retrySource = 0;
  }
  self->worker->post(
      [self]() -> EncodableValue {
        // A proxy running again points the desktop at itself; its stop puts it back.
        if (supervising(self->proxyMonitor) || !self->systemProxy->holdsOurs())
          return EncodableValue();
        if (!self->putBackDesktop()) return EncodableValue();
        std::cout << "Desktop proxy settings put back" << std::endl;
        return EncodableMap{};
      },
      [self](const EncodableValue& restored) {
        if (!restored.isNull() && self->events)
          self->events->send("desktopProxyRestored", restored);
      });
  return G_SOURCE_REMOVE;
}

void CorvelProxyPlugin::addKeptDesktop(EncodableMap& answer) const {
  using Kind = SystemProxySettings::Failure::Kind;
  const auto& failure = systemProxy->lastFailure();
  const Kind kind = failure ? failure->kind : Kind::Refused;
  answer.set("desktopRestored", false);
  answer.set("desktopFailure", kind == Kind::TimedOut ? "timedOut"
                               : kind == Kind::NotRun ? "notRun"
                                                      : "refused");
  answer.set("desktopTool", failure ? failure->tool : std::string());
}

EncodableMap CorvelProxyPlugin::keptDesktopAnswer() const {
  EncodableMap answer{{"success", true}};
  addKeptDesktop(answer);
  return answer;
}

std::string CorvelProxyPlugin::proxyCoreLog() {
  return corvelLogFolder() + "/corveln.log";
}

void CorvelProxyPlugin::HandleMethodCallAsync(const embedding::MethodCall& call,
                                              std::unique_ptr<embedding::MethodResult> result) {
  // The result stays with the main loop: it is answered, or dropped, there.
  auto owned = std::shared_ptr<embedding::MethodResult>(std::move(result));
  worker->post([this, call] { return HandleMethodCall(call); },
               [owned](const EncodableValue& answer) {
                 try {
                   owned->success(answer);
                 } catch (const std::exception&) {
                   // The caller may be gone; there is nobody left to tell.
                 }
               });
}

EncodableValue CorvelProxyPlugin::HandleMethodCall(const embedding::MethodCall& call) {
  using Handler = void (CorvelProxyPlugin::*)(const embedding::MethodCall&, EncodableValue&);
  static constexpr std::pair<std::string_view, Handler> kMethods[] = {
      {"startProxy", &CorvelProxyPlugin::StartProxy},
      {"stopProxy", &CorvelProxyPlugin::StopProxy},
      {"getProxyStats", &CorvelProxyPlugin::GetProxyStatus},
      {"startDLNAServer", &CorvelProxyPlugin::StartDLNAService},
      {"stopDLNAServer", &CorvelProxyPlugin::StopDLNAService},
      {"getNetworkStats", &CorvelProxyPlugin::GetNetworkStats},
      {"getDLNAServerStatus", &CorvelProxyPlugin::GetDLNAStatus},
      {"getDNSList", &CorvelProxyPlugin::GetDNSList},
      {"checkResetProxyConfig", &CorvelProxyPlugin::CheckResetProxyConfig},
  };
  for (const auto& [name, handler] : kMethods) {
    if (call.method != name) continue;
    EncodableValue response;
    try {
      (this->*handler)(call, response);
    } catch (const std::exception& error) {
      // A handler answers its own failures; anything that still escapes must not end the host
      // from inside the main loop.
      std::cerr << call.method << ": " << error.what() << std::endl;
      return false;
    }
    return response;
  }
  std::cout << call.method << " called (Linux implementation - stub)" << std::endl;
  return true;
}

void CorvelProxyPlugin::GetNetworkStats(const embedding::MethodCall&, EncodableValue& response) {
  bool isProxyRunning = childAlive(proxyMonitor);
  NetworkTraffic traffic = NetworkStats::getSystemNetworkStats();
  response = EncodableMap{{"isProxyRunning", isProxyRunning},
                          {"bytesIn", static_cast<int64_t>(traffic.rxBytes)},
                          {"bytesOut", static_cast<int64_t>(traffic.txBytes)},
                          {"downloadSpeed", static_cast<int64_t>(traffic.rxSpeed)},
                          {"uploadSpeed", static_cast<int64_t>(traffic.txSpeed)},
                          {"success", true}};
}

void CorvelProxyPlugin::GetDNSList(const embedding::MethodCall&, EncodableValue& response) {
  response =
      EncodableMap{{"success", true},
                   {"dnsEntries", NetworkStats::joinDNSServers(NetworkStats::GetDNSServers())}};
}
