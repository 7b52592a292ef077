#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "embedding/binary_messenger.h"
#include "embedding/encodable_value.h"
#include "embedding/standard_codec.h"
#include "lib/core/async/async_event.h"
#include "lib/core/async/task.h"
#include "lib/utils/proxy_core/server_list.h"

namespace corvelo {

class AsyncMethodChannel;

// The host's word that the desktop still points at the proxy it stopped: the desktop did not
// take the put-back. The host tries again until it holds.
struct DesktopKept {
  // "refused": the tool failed or the desktop kept the value; "timedOut": the tool did not end
  // in time; "notRun": it could not be run.
  std::string failure;
  // The tool, as the user knows it ("gsettings", "kwriteconfig5").
  std::string tool;
  bool operator==(const DesktopKept&) const = default;
};

// The host's word that the proxy core ended by itself and the desktop proxy was put back.
struct ProxyCoreStop {
  // "gaveUp": it kept exiting and its monitor gave up; "exited": it ended cleanly, unasked.
  std::string reason;
  // The core's own output file.
  std::string logFile;
  // Set when the desktop did not take the put-back.
  std::optional<DesktopKept> desktopKept;
};

// How a start of the media server went. When the host found no media server program, the
// program's name and the folders it looked in.
struct ShareServerStart {
  bool started = false;
  std::string missingProgram;
  std::string searchedFolders;
  // Why the host refused the start: "portInUse" (with the port), "folderMissing" or
  // "folderUnreadable" (with the folder); empty when it gave no reason.
  std::string reason;
  int32_t port = 0;
  std::string folder;
};

// The app logic's one client of the channel "corvel.proxy", and the app-wide flag that says
// whether the local proxy runs.
class ProxyService {
 public:
  using EncodableMap = embedding::EncodableMap;
  static constexpr const char* kChannelName = "corvel.proxy";

  static ProxyService& instance();
  ~ProxyService();

  // The messenger of the app logic's side of the engine; set once by the entry. Calls made
  // before it is set fail as calls without a handler do.
  void setMessenger(embedding::BinaryMessenger* messenger);

  bool isRunning() const { return isRunning_; }

  Task<EncodableMap> startProxy(EncodableMap record);
  // A connect (the control panel's): the proxy-core files are written anew from the current
  // settings, then the proxy starts. From the first write on it counts as a start under way,
  // so a change asked for meanwhile (checkToReconnect) is taken up once it has ended.
  Task<EncodableMap> connect(EncodableMap record);
  Task<bool> stopProxy();
  // The stop of the app's exit: the host bounds the exit's desktop work from here on.
  Task<bool> stopProxyForExit();
  Task<EncodableMap> getProxyStats();
  Task<EncodableMap> getNetworkStats();
  // Puts back what a stopped or killed proxy of ours left in the desktop. The host is given
  // the ports the proxy is set to, so that one of ours no record tells of is taken away too.
  Task<bool> checkResetProxyConfig();
  Task<EncodableMap> getDNSList();
  Task<ShareServerStart> startShareServer(EncodableMap options);
  Task<bool> stopShareServer();
  Task<EncodableMap> getShareServerStatus();
  Task<std::string> getProxyIP();
  Task<proxy_core::ServerRecordMap> getCurrentServerConfig();
  // Restarts a running proxy so that it takes up changed settings or rules, and gives the
  // answer of the start that took the change up; none when no proxy ran to restart. A request
  // that comes while a reconnect or a start is under way is not dropped: one more round follows
  // it, however many requests came meanwhile, and each of them is given that round's answer.
  // The restart belongs to the service, so it goes on when the page that asked for it closes.
  Task<std::optional<EncodableMap>> checkToReconnect();

  // Told after the host reported that the proxy core ended by itself; isRunning() is false by
  // then and the tray menu is being rebuilt.
  sigc::signal<void(const ProxyCoreStop&)>& coreStopped() { return coreStopped_; }
  // Set while the desktop still points at a proxy the host stopped (the host's latest stop,
  // reset or end of the core said so); none once the host put it back.
  const std::optional<DesktopKept>& desktopKept() const { return desktopKept_; }
  // Told when the host, trying again, has put the desktop back.
  sigc::signal<void()>& desktopRestored() { return desktopRestored_; }
  // Told when a reset finds the desktop still naming a proxy the host stopped (a put-back
  // refused at the last exit and refused again now), once: not again while that holds.
  sigc::signal<void(const DesktopKept&)>& desktopFoundKept() { return desktopFoundKept_; }
  // Told when a reset found the desktop naming a proxy of ours that no longer ran, with no
  // record of it (lost, or never written), and took it away.
  sigc::signal<void()>& desktopRepaired() { return desktopRepaired_; }

  // A server record as the channel carries it: every field as text.
  static EncodableMap recordToMap(const proxy_core::ServerRecordMap& record);

  // --- Seams wired once at start ---
  // Rebuilds the tray menu (the tray service's buildMenu); run without waiting.
  void setTrayMenuRebuilder(std::function<void()> rebuild);
  // The share password kept in the desktop secret store ("" when there is none). By default:
  // the secret-store item under kSharePasswordKey, else the plain text an earlier version left
  // under the setting of the same name.
  void setSharePasswordReader(std::function<Task<std::string>()> read);
  static constexpr const char* kSharePasswordKey = "sharePass";
  static Task<std::string> readStoredSharePassword();

  // Tests: a fresh state (not running, no messenger, no seams).
  static void resetForTesting();

 private:
  ProxyService() = default;
  Task<embedding::EncodableValue> call(std::string method, embedding::EncodableValue args);
  // Calls the host makes on the channel.
  Task<embedding::EncodableValue> handleHostCall(embedding::MethodCall call);
  Task<EncodableMap> startProxyOnce(EncodableMap record);
  // One start counted as under way from its beginning; with `writeFiles` the proxy-core files
  // are written first.
  Task<EncodableMap> countedStart(EncodableMap record, bool writeFiles);
  Task<bool> stopWith(EncodableMap arguments);
  // What a stop's or reset's answer (true, false, or a map) says of the stop and the desktop.
  bool takeStopAnswer(const embedding::EncodableValue& answer, const std::string& method,
                      bool ifMissing);
  // A start has ended: runs the reconnect that was asked for meanwhile.
  void startEnded();
  // A request made while another is under way is taken up by the next round: it waits for
  // that round's end and answer.
  struct Round {
    AsyncEvent ended;
    std::optional<EncodableMap> answer;
  };
  Task<std::optional<EncodableMap>> nextRoundsAnswer();
  // Gives every waiting request the answer of the round that took it up.
  void roundEnded(const std::optional<EncodableMap>& answer);
  void rebuildTrayMenu();

  static std::unique_ptr<ProxyService>& holder();

  bool isRunning_ = false;
  embedding::BinaryMessenger* messenger_ = nullptr;
  std::shared_ptr<AsyncMethodChannel> channel_;
  std::function<void()> rebuildTrayMenu_;
  std::function<Task<std::string>()> readSharePassword_;
  sigc::signal<void(const ProxyCoreStop&)> coreStopped_;
  std::optional<DesktopKept> desktopKept_;
  sigc::signal<void()> desktopRestored_;
  sigc::signal<void()> desktopRepaired_;
  sigc::signal<void(const DesktopKept&)> desktopFoundKept_;
  bool reconnecting_ = false;
  bool reconnectAgain_ = false;
  int startsInFlight_ = 0;
  std::shared_ptr<Round> nextRound_;  // while a request waits for it
};

}  // namespace corvelo
