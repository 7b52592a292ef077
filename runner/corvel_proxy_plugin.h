#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "embedding/method_channel.h"
#include "embedding/plugin_registry.h"
#include "embedding/standard_codec.h"
#include "runner/desktop_proxy_setting.h"
#include "runner/system_proxy_settings.h"

class CallWorker;
class LeftoverRecord;
class ProcessMonitor;

// The native end of the method channel "corvel.proxy": starts, supervises and stops the proxy
// core and the media server, sets and resets the desktop proxy, and reports traffic and DNS.
// The handlers run on a worker thread of the plugin, one call at a time in call order; their
// answers are sent from the GLib main loop. When the proxy core ends by itself (its monitor
// gave up, or it exited cleanly) the desktop is put back and the app logic is told with the
// call "proxyCoreStopped" {reason: "gaveUp" or "exited", logFile} on the same channel.
//
// Only what this host set, or a killed host's record names, is ever put back. Where the
// desktop does not take a put-back, the answer says so ("stopProxy" and
// "checkResetProxyConfig" answer {success: true, desktopRestored: false, desktopFailure:
// "refused", "timedOut" or "notRun", desktopTool} instead of true, and "proxyCoreStopped"
// carries the same keys); the plugin then tries again in the background until it holds, and
// tells the app logic with the call "desktopProxyRestored" {}.
class CorvelProxyPlugin {
 public:
  // The plugin lives until the process ends; the host's shutdown ends it through ShutdownAll.
  static CorvelProxyPlugin& RegisterWithRegistrar(embedding::PluginRegistrar& registrar);
  // Shuts every live plugin down (see Shutdown).
  static void ShutdownAll();
  // The host's closing has begun: every live plugin's exit bound starts now (see BeginExit).
  static void BeginExitAll();

  CorvelProxyPlugin();
  ~CorvelProxyPlugin();
  CorvelProxyPlugin(const CorvelProxyPlugin&) = delete;
  CorvelProxyPlugin& operator=(const CorvelProxyPlugin&) = delete;

  // Dispatches one call on the calling thread and returns the value of its success answer.
  embedding::EncodableValue HandleMethodCall(const embedding::MethodCall& call);
  // Runs the call on the worker and answers it from the main loop.
  void HandleMethodCallAsync(const embedding::MethodCall& call,
                             std::unique_ptr<embedding::MethodResult> result);
  // Keeps the record of started children and of the desktop proxy set in the file at path, after
  // stopping and resetting what an earlier, killed host left in it, or in the record an
  // earlier version kept at `earlier` (which is then removed). This comes first on the
  // worker: before any call is handled. Only the instance that holds the single-instance lock
  // may use the file.
  void UseLeftoverRecord(const std::string& path, const std::string& earlier = "");
  // The exit has begun: from now on the desktop's tools get shutdownBound in all (for this
  // and every later put-back), and no put-back is tried again later. Any thread.
  void BeginExit();
  // Ends the worker (the call being handled finishes, later ones are dropped), puts back the
  // desktop proxy on it where it still names this plugin's proxy (only when a set or the record
  // says there is one, and within the exit's bound), and stops the proxy core and the media
  // server. Main thread.
  void Shutdown();

  // Handlers: each takes the call and builds its response value.
  // Proxy core.
  void StartProxy(const embedding::MethodCall& call, embedding::EncodableValue& response);
  void StopProxy(const embedding::MethodCall& call, embedding::EncodableValue& response);
  void GetProxyStatus(const embedding::MethodCall& call, embedding::EncodableValue& response);
  void CheckResetProxyConfig(const embedding::MethodCall& call,
                             embedding::EncodableValue& response);
  // Media server.
  void StartDLNAService(const embedding::MethodCall& call, embedding::EncodableValue& response);
  void StopDLNAService(const embedding::MethodCall& call, embedding::EncodableValue& response);
  void GetDLNAStatus(const embedding::MethodCall& call, embedding::EncodableValue& response);
  // Network statistics and DNS servers.
  void GetNetworkStats(const embedding::MethodCall& call, embedding::EncodableValue& response);
  void GetDNSList(const embedding::MethodCall& call, embedding::EncodableValue& response);

 private:
  std::unique_ptr<ProcessMonitor> proxyMonitor;
  std::string proxyPath;
  std::unique_ptr<ProcessMonitor> dlnaMonitor;
  std::string dlnaPath;
  std::string dlnaSharePath;
  // The program the media server runs, looked up before each start.
  std::string mediaDaemon;
  int32_t remotePort = 1088;
  int32_t httpPort = 2022;
  std::string localHost = "127.0.0.1";
  std::string pacFilePath;
  std::unique_ptr<SystemProxySettings> systemProxy;
  std::unique_ptr<CallWorker> worker;
  // Touched on the worker only (and by Shutdown after the worker ended); the monitors' hooks
  // hold it too.
  std::shared_ptr<LeftoverRecord> leftovers;

  // The sender of the plugin's own calls to the app logic; it lives with the registrar (and so
  // no longer than the messenger). Main thread only.
  class EventSender;
  EventSender* events = nullptr;
  // The sender for `plugin`, to be kept by whoever owns the messenger's lifetime.
  static std::unique_ptr<embedding::Plugin> makeEventSender(embedding::BinaryMessenger& messenger,
                                                            CorvelProxyPlugin& plugin);
  // Counts the proxy core's monitors, so that the end of a replaced one is told apart.
  uint64_t proxyGeneration = 0;
  // The longest the exit's desktop work takes, from its beginning, and when that is.
  std::chrono::milliseconds shutdownBound{3000};
  SystemProxySettings::Clock::time_point exitDeadline =
      SystemProxySettings::Clock::time_point::max();
  // What the worker gets past that deadline before the exit goes on without it.
  static constexpr std::chrono::milliseconds kWorkerGrace{1000};
  // Seconds between an abnormal end of the core and its restart.
  int proxyRestartDelay = 2;
  // The mode (usepac) the running core was started in: a start while it runs keeps it.
  int32_t runningUsePac = 0;

  // A put-back the desktop did not take is tried again after a pause that doubles, from the
  // first to the longest, until it holds. The source is the main loop's; worker and main thread
  // share it under the lock.
  std::mutex retryMutex;
  unsigned retrySource = 0;
  bool exiting = false;
  std::chrono::milliseconds firstRetryDelay{5000};
  std::chrono::milliseconds nextRetryDelay{5000};
  static constexpr std::chrono::milliseconds kLongestRetryDelay{60000};

  // Ends the worker, with the desktop put back as its last job; a worker still busy at
  // `deadline` is left behind.
  void endWorker(SystemProxySettings::Clock::time_point deadline);
  // Gives a new monitor the hook that records its children.
  void recordChildrenOf(ProcessMonitor& monitor, const std::string& program);
  // Gives the proxy core's monitor the hook that handles its end by itself.
  void watchProxyCoreEnd(ProcessMonitor& monitor);
  // Records the desktop as set, or as put back. A set answers "" once it is on disk, else the
  // path and why not.
  std::string recordDesktop(bool set);
  // Puts the desktop back where it still names our proxy (or `also`), and records that; where
  // the desktop does not take it, tries again later. Whether it holds (nothing of ours was
  // there counts).
  bool putBackDesktop(const desktop_proxy::OurProxy& also = {});
  // What of the proxy the app logic is set to (the ports in `arguments`, and the PAC server's
  // own address) no program listens on now: a desktop naming it names a proxy of ours that
  // no longer runs, whether or not a record tells of it. Nothing while our core runs or the
  // exit has begun, and on desktops whose setting cannot be read back.
  desktop_proxy::OurProxy deadOwnEndpoints(const embedding::EncodableValue& arguments);
  // Has the put-back tried again after the next pause; nothing once the exit has begun.
  void retryPutBackLater();
  static int onRetryDue(void* plugin);
  // The keys of an answer that tell that the desktop still points at the stopped proxy, and why.
  void addKeptDesktop(embedding::EncodableMap& answer) const;
  // The answer of a stop or reset whose put-back the desktop did not take.
  embedding::EncodableMap keptDesktopAnswer() const;
  // The start's error when the desktop could not be set: why, as far as the set could tell.
  static std::string setFailureText(const std::optional<SystemProxySettings::Failure>& failure);
  // The proxy core's own output file, which says why it ended.
  static std::string proxyCoreLog();
  // The failure answer's fields telling why the core exited at once.
  void explainEarlyExit(const std::vector<std::string>& arguments, embedding::EncodableMap& answer);

  friend class CorvelProxyPluginTestPeer;
};
