/*
 * Runs three independent checks against settings written by the remote configuration, at the two
 * timer firings set up by onInit(). The update check compares the running version with the
 * advertised one, decides a forced or optional offer by comparing with the minimum version, and
 * hands the offer to the presenter together with a handler that routes dialog controls back to
 * onDialogControl(). The alert and notice checks compare a stored id with the last one seen,
 * record the new id, then show the alert or a desktop notification. updateDialogShown_ and
 * exiting_ are the shared state that keep a dialog from being offered, or the app from being
 * ended, more than once.
 */
#include "lib/services/shell/update_service.h"

#include <charconv>
#include <stdexcept>
#include <vector>

#include "lib/core/deployment.h"
#include "lib/core/log.h"
#include "lib/services/shell/notification_service.h"
#include "lib/services/shell/url_opener.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/common_util.h"

namespace corvelo {
namespace {

// Keeps empty parts: "1..2" gives "1", "" and "2", and "" gives one empty part, which versionPart
// later rejects.
std::vector<std::string_view> splitAtDots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// A decimal integer with an optional sign, nothing else.
int64_t versionPart(std::string_view part) {
  std::string_view digits = part;
  // Only one leading plus is removed; a minus is left to from_chars, so "-1" reads as -1, while
  // "+" and "" throw.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Checking the end rejects trailing text such as "2rc"; a number too large for int64_t comes
  // back as an error and throws too.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    throw std::invalid_argument("not a version number: \"" + std::string(part) + "\"");
  return value;
}

// Characters, not bytes: a notice in Chinese counts as many as it shows.
size_t characterCount(const std::string& text) {
  size_t count = 0;
  // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx): "ab" counts 2, a three-byte
  // character counts 1.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace

UpdateService::UpdateService(std::shared_ptr<UpdatePresenter> presenter)
    : UpdateService(std::move(presenter), Options{}) {}

UpdateService::UpdateService(std::shared_ptr<UpdatePresenter> presenter, Options options)
    : presenter_(std::move(presenter)), options_(std::move(options)) {}

void UpdateService::onInit() {
  // Each firing runs all three checks; the flags and the stored ids decide whether a check acts
  // again at the second run.
  firstRun_ = Timer::oneShot(kFirstRun, [this] { runChecks(); });
  secondRun_ = Timer::oneShot(kSecondRun, [this] { runChecks(); });
}

void UpdateService::runChecks() {
  spawn(checkForUpdates());
  spawn(checkAlertMessage());
  spawn(checkNoticMessage());
}

Task<std::string> UpdateService::runningVersion() {
  // A version source given in the options takes the place of the package's.
  if (options_.runningVersion) co_return co_await options_.runningVersion();
  co_return co_await CommonUtil::getAppVersion();
}

bool UpdateService::isNewerVersion(std::string_view current, std::string_view other) {
  const auto mine = splitAtDots(current);
  const auto theirs = splitAtDots(other);
  // For example "2.1" against "2.1.3": 2 and 1 tie, then "2.1" has fewer parts, so newer. "2.10"
  // against "2.9": 10 > 9, not newer. Parts beyond the shorter version are never parsed.
  for (size_t i = 0; i < mine.size() && i < theirs.size(); ++i) {
    const int64_t a = versionPart(mine[i]);
    const int64_t b = versionPart(theirs[i]);
    if (a < b) return true;
    if (a > b) return false;
  }
  return mine.size() < theirs.size();
}

Task<void> UpdateService::checkForUpdates() {
  // Once a dialog has been offered, later runs do nothing.
  if (updateDialogShown_) co_return;
  try {
    const std::string running = co_await runningVersion();
    // The default is used when the configuration has written no value.
    const std::string latest = co_await AppSetting::getUserStringConfig("lastVersion", "2.1.0");
    if (!isNewerVersion(running, latest)) {
      updateDialogShown_ = false;
      co_return;
    }
    const std::string minimum = co_await AppSetting::getUserStringConfig("miniVersion", "1.5.0");
    const std::string description = co_await AppSetting::getUserStringConfig("lastVersionDesc", "");
    std::string url = co_await AppSetting::getUserStringConfig("homePageUrl", deploymentString("homePageUrl"));
    // Decided in full before the flag is set, so a bad minimum version leaves the offer for
    // the next run instead of swallowing it.
    const bool forced = isNewerVersion(running, minimum);
    if (updateDialogShown_) co_return;  // another run got here first
    updateDialogShown_ = true;
    UpdateOffer offer;
    offer.version = latest;
    offer.url = std::move(url);
    offer.forced = forced;
    if (forced) {
      offer.title = tr("update_service.current_unavailable_title");
      offer.message = tr("update_service.current_unavailable_message") + "\n" + description;
    } else {
      offer.title = tr("update_service.update_available_title");
      offer.message = description;
    }
    // The handler holds its own copy of the offer, so its answers keep using the values shown
    // after this task has ended; it also captures this.
    presenter_->showUpdateDialog(offer, [this, offer](UpdateDialogControl control) {
      return onDialogControl(offer, control);
    });
  } catch (const std::exception&) {
    // A version that is not a number ends the check without a dialog.
  }
}

Task<void> UpdateService::checkAlertMessage() {
  const int64_t alert = co_await AppSetting::getUserIntConfig("alertID", 0);
  const int64_t seen = co_await AppSetting::getUserIntConfig("currentAlertId", 0);
  if (alert <= seen) co_return;
  // The new id is recorded before the alert shows, without waiting for the write, so a later run
  // does not show the same alert again.
  spawn(AppSetting::setUserIntConfig("currentAlertId", alert));
  const std::string base = co_await AppSetting::getUserStringConfig("defaultConfigBaseUrl",
                                                                    deploymentString("netConfigBaseUrl"));
  presenter_->showAlert(base + "/corvel/help/alert.txt");
}

Task<void> UpdateService::checkNoticMessage() {
  const int64_t notice = co_await AppSetting::getUserIntConfig("noticeID", 0);
  const int64_t seen = co_await AppSetting::getUserIntConfig("currentnoticeID", 0);
  const std::string text = co_await AppSetting::getUserStringConfig("lastNotice", "");
  // A notice under five characters, an empty one included, is skipped without marking its id as
  // seen, so it can still show once its text is filled.
  if (notice <= seen || characterCount(text) < 5) co_return;
  spawn(AppSetting::setUserIntConfig("currentnoticeID", notice));
  std::string title = tr("Corvelo");
  std::exception_ptr failure;
  try {
    co_await NotificationService::instance().showNotification(std::move(title), text);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      logLine(std::string("Showing the notice failed: ") + e.what());
    }
  }
}

bool UpdateService::onDialogControl(const UpdateOffer& offer, UpdateDialogControl control) {
  switch (control) {
    case UpdateDialogControl::close:
    case UpdateDialogControl::later:
      // A non-forced offer closes on close or later; a forced one starts the exit and keeps the
      // dialog up.
      if (!offer.forced) return true;
      spawn(exitApp());
      return false;
    case UpdateDialogControl::updateNow:
      // The exit and the download run as separate tasks: the exit ends the app only after its
      // notice and delay, while the link is opened in the meantime.
      spawn(exitApp());
      spawn(downloadAndInstallUpdate(offer.url));
      return false;
  }
  // Reached only for a value outside the three enumerators.
  return false;
}

Task<void> UpdateService::downloadAndInstallUpdate(std::string url) {
  if (url.empty()) co_return;
  bool opened = false;
  try {
    // Only web links open: the address comes from the remote configuration.
    if (UrlOpener* opener = UrlOpener::instance()) opened = co_await opener->open(url);
  } catch (const std::exception& e) {
    logLine(std::string("Opening the download address failed: ") + e.what());
  }
  // A missing opener, a rejected link, a launch answering false and a thrown error all end here
  // with the error notice.
  if (!opened)
    presenter_->showNotice(UpdateNoticeKind::error, tr("update_service.download_error_title"),
                           tr("update_service.download_error_message"), std::chrono::seconds(4));
}

Task<void> UpdateService::exitApp() {
  // exiting_ is set before the first await, so a call during the delay returns at once.
  if (exiting_) co_return;
  exiting_ = true;
  presenter_->showNotice(UpdateNoticeKind::info, tr("update_service.exiting"), tr("update_service.app_closing"),
                         kExitNotice);
  co_await sleep(kExitDelay);
  co_await presenter_->endApp();
}

}  // namespace corvelo
