#pragma once
// Offers or forces an update when the remote configuration announces a newer version, shows
// a new alert (markdown from the configuration host) and raises a new notice. Its inputs are
// settings the remote configuration writes; the only request of its own is the alert's
// content, which the alert view fetches. The checks run 2 s and 21600 s after registration.
//
// What it shows goes through an UpdatePresenter (the dialogs and notices of the UI layer, or
// a test's recorder); the dialog's controls come back through onDialogControl().

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/core/async/scheduler.h"
#include "lib/core/async/task.h"
#include "lib/core/async/timer.h"

namespace corvelo {

// What the update dialog shows and where its download goes.
struct UpdateOffer {
  std::string title;
  std::string version;
  std::string message;
  std::string url;
  bool forced = false;
};

enum class UpdateNoticeKind { info, error };

enum class UpdateDialogControl { close, later, updateNow };

class UpdatePresenter {
 public:
  // Handles a control of the update dialog; answers true when the dialog should close.
  using ControlHandler = std::function<bool(UpdateDialogControl)>;

  virtual ~UpdatePresenter() = default;
  // Each opens its view and returns at once.
  virtual void showUpdateDialog(const UpdateOffer& offer, ControlHandler onControl) = 0;
  virtual void showAlert(const std::string& sourceUrl) = 0;
  virtual void showNotice(UpdateNoticeKind kind, const std::string& title, const std::string& message,
                          Duration duration) = 0;
  // Ends the app: the proxy stopped, the desktop proxy reset, the process ended with status 0.
  virtual Task<void> endApp() = 0;
};

class UpdateService {
 public:
  static constexpr Duration kFirstRun = std::chrono::seconds(2);
  static constexpr Duration kSecondRun = std::chrono::seconds(21600);
  static constexpr Duration kExitNotice = std::chrono::seconds(2);
  static constexpr Duration kExitDelay = std::chrono::milliseconds(2400);

  struct Options {
    // The running version; none: the package's (CommonUtil::getAppVersion).
    std::function<Task<std::string>()> runningVersion;
  };

  explicit UpdateService(std::shared_ptr<UpdatePresenter> presenter);
  UpdateService(std::shared_ptr<UpdatePresenter> presenter, Options options);

  // Registration step: schedules the two runs of the three checks.
  void onInit();

  Task<void> checkForUpdates();
  Task<void> checkAlertMessage();
  Task<void> checkNoticMessage();

  // True when `other` is newer than `current`: numeric parts compared in order, then the one
  // with more parts is newer. Throws std::invalid_argument for a part that is not an integer
  // when the comparison reaches it.
  static bool isNewerVersion(std::string_view current, std::string_view other);

  // A control of the update dialog. Answers true when the dialog should close; a forced
  // offer never closes: every control of it ends the app.
  bool onDialogControl(const UpdateOffer& offer, UpdateDialogControl control);

  // Opens the download address in the browser; an address that is not a web link, or a
  // launch that fails, shows the download-error notice. An empty address does nothing.
  Task<void> downloadAndInstallUpdate(std::string url);
  // Shows the closing notice, waits 2400 ms and ends the app (once, however often asked).
  Task<void> exitApp();

  bool updateDialogShown() const { return updateDialogShown_; }
  bool exiting() const { return exiting_; }

 private:
  void runChecks();
  Task<std::string> runningVersion();

  std::shared_ptr<UpdatePresenter> presenter_;
  Options options_;
  bool updateDialogShown_ = false;
  bool exiting_ = false;
  Timer firstRun_;
  Timer secondRun_;
};

}  // namespace corvelo
