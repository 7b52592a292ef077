#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "embedding/encodable_value.h"
#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/services/proxy_service.h"

namespace corvelo {

// The media server panel's behaviour: the shared folders with one selected, the device name
// and port, and the server's state as its status gives it. The server is reached only
// through the proxy service's media-server calls.
class DlnaServerPageState {
 public:
  using EncodableMap = embedding::EncodableMap;
  struct Hooks {
    std::function<void()> redraw;
    // A notice: its title and message keys' texts, and how long it shows (0: the default).
    std::function<void(const std::string&, const std::string&, int seconds)> notice;
    // The media server calls; the proxy service's when not given.
    std::function<Task<ShareServerStart>(EncodableMap)> start = {};
    std::function<Task<bool>()> stop = {};
    std::function<Task<EncodableMap>()> status = {};
    // The user's Downloads folder, or nothing; the desktop's when not given.
    std::function<std::optional<std::string>()> downloadsFolder = {};
    std::function<void(const std::string&)> logEvent = {};
  };

  explicit DlnaServerPageState(Hooks hooks);

  // Reads the folders and the settings side by side, then the status.
  void setUp();
  void chooseFolder(const std::string& path);
  // A folder the user picked in the folder dialog.
  void addFolder(const std::string& path);
  void removeSelectedFolder();
  Task<void> startOrStopDLNAServer();
  // The advanced settings' checks: the message key of a refused value, or "".
  static std::string deviceNameError(const std::string& name);
  static std::string serverPortError(const std::string& port);
  // Stores the dialog's two texts; a running server takes them at its next start.
  Task<void> saveAdvancedSettings(std::string deviceName, std::string port);
  // The arguments of a start, from the settings and the selected folder.
  Task<EncodableMap> startArguments();
  // The notice's message after a refused start or stop.
  static std::string refusalMessage(const ShareServerStart& answer);

  const std::vector<std::string>& sharedFolders() const { return sharedFolders_; }
  const std::optional<std::string>& selectedFolder() const { return selectedFolder_; }
  bool running() const { return running_; }
  bool loading() const { return loading_; }
  const std::string& deviceName() const { return deviceName_; }
  const std::string& serverPort() const { return serverPort_; }
  // The port the running server was started with, which the address shows.
  const std::string& runningPort() const { return runningPort_; }
  const std::string& sharePath() const { return sharePath_; }
  const std::string& shareHost() const { return shareHost_; }
  // A stop is always possible while the server runs, folder or not.
  bool canStartOrStop() const { return running_ || selectedFolder_.has_value(); }

 private:
  Task<void> initFolders();
  Task<void> loadAdvancedSettings();
  Task<void> reloadStatus();
  void storeFolders();
  void redraw() const;

  Hooks hooks_;
  std::vector<std::string> sharedFolders_;
  std::optional<std::string> selectedFolder_;
  std::string sharePath_, shareHost_;
  bool running_ = false;
  bool loading_ = true;
  std::string deviceName_ = "MyUPnP";
  std::string serverPort_ = "8200";
  std::string runningPort_;
  Lifetime lifetime_;
};

}  // namespace corvelo
