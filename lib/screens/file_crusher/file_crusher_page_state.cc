/*
 * Holds the shredder page's state on the main loop: a ShredChoice made from each dialog answer,
 * the level kept as a user setting, and the ShredRun being watched. A run found at construction or
 * started by startShredding is attached, and its changes and its end reach the view through the
 * redraw and notice hooks. Spawned tasks check a lifetime token after each await, since the page
 * may be gone by then.
 */
#include "lib/screens/file_crusher/file_crusher_page_state.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "lib/core/async/offload.h"
#include "lib/screens/file_crusher/shred_journal.h"
#include "lib/services/event_logging_service.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"

namespace corvelo {

FileCrusherPageState::FileCrusherPageState(Hooks hooks) : hooks_(std::move(hooks)) {
  if (!hooks_.logEvent)
    hooks_.logEvent = [](const std::string& name) {
      EventLoggingService::instance().logEvent(name);
    };
  for (const auto& level : shred::securityLevels())
    levels_.push_back({level.key, tr(level.nameKey), tr(level.descriptionKey), level.passes});
  if (std::shared_ptr<ShredRun> run = ShredRun::current()) attach(std::move(run));
}

FileCrusherPageState::~FileCrusherPageState() {
  if (run_) run_->unwatch(watch_);
}

void FileCrusherPageState::attach(std::shared_ptr<ShredRun> run) {
  // Drops the watch on the previous run before replacing it, and clears the stop request so
  // isStopping starts false for the new run.
  if (run_) run_->unwatch(watch_);
  run_ = std::move(run);
  stopRequested_ = false;
  watch_ = run_->watch({.changed = [this] { redraw(); },
                        .ended =
                            [this](const ShredRun::Notice& notice) {
                              // An ended run clears the selection; starting again then shows the
                              // no-files error until a new choice is made.
                              choice_.reset();
                              hooks_.notice(notice.kind, notice.title, notice.message);
                            }});
}

void FileCrusherPageState::redraw() const {
  if (hooks_.redraw) hooks_.redraw();
}

void FileCrusherPageState::setUp() {
  spawn(loadSecurityLevel());
  spawn(tellInterruptedRun());
  hooks_.logEvent("inFileCrusher");
}

Task<void> FileCrusherPageState::loadSecurityLevel() {
  LifetimeToken alive = lifetime_.token();
  std::string stored = co_await AppSetting::getUserStringConfig(kLevelKey, "medium");
  // A stored key that is no longer a known level is ignored, and the default "medium" stays.
  if (!alive || !shred::findSecurityLevel(stored)) co_return;
  securityLevel_ = stored;
  redraw();
}

Task<void> FileCrusherPageState::tellInterruptedRun() {
  LifetimeToken alive = lifetime_.token();
  // While a run is going, the note on disk is that run's own, not one left by a run that was cut
  // off.
  if (std::shared_ptr<ShredRun> run = ShredRun::current(); run && run->running()) co_return;
  std::optional<std::string> left = co_await offload([] { return shred::interruptedFile(); });
  if (!alive || !left) co_return;  // a page closed at once leaves it to the next
  co_await offload([] { shred::forgetInterrupted(); });
  if (!alive) co_return;
  hooks_.notice(NoticeKind::Error, tr("file_crusher.status.interrupted"),
                fillPlaceholders(tr("file_crusher.status.interrupted_file"), {{"path", *left}}));
}

void FileCrusherPageState::chooseLevel(const std::string& key) {
  // Refused mid-run; the view updates at once and the setting is stored in the background without
  // waiting.
  if (isShredding() || !shred::findSecurityLevel(key)) return;
  securityLevel_ = key;
  redraw();
  spawn(AppSetting::setUserStringConfig(kLevelKey, key));
}

const std::vector<std::string>& FileCrusherPageState::selectedPaths() const {
  static const std::vector<std::string> none;
  return choice_ ? choice_->paths() : none;
}

void FileCrusherPageState::replaceSelection(std::vector<std::string> paths) {
  if (isShredding()) return;
  std::erase(paths, std::string());
  // Only empty paths leave no choice at all, so selectedPaths is empty; otherwise take starts
  // reading the picks on a worker.
  choice_ = paths.empty() ? nullptr : ShredChoice::take(std::move(paths));
  redraw();
}

Task<void> FileCrusherPageState::selectionTaken() {
  // The local copy keeps the choice alive across the wait even if a new dialog answer replaces
  // choice_.
  if (std::shared_ptr<ShredChoice> choice = choice_) co_await choice->taken();
}

void FileCrusherPageState::removeFromSelection(size_t index) {
  if (isShredding() || index >= selectedPaths().size()) return;
  choice_->drop(index);
  redraw();
}

void FileCrusherPageState::reportSelectionFailure(bool folderDialog) {
  hooks_.notice(NoticeKind::Error,
                tr(folderDialog ? "file_crusher.error.folder_selection"
                                : "file_crusher.error.file_selection"),
                "");
}

std::string FileCrusherPageState::percentText(double progress) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", progress * 100);
  return text;
}

std::string FileCrusherPageState::timeLeftText() const {
  const auto left = run_ ? run_->timeLeft() : std::nullopt;
  if (!left) return "";
  // Rounds up to whole minutes: 61 gives 2, 0 gives the one-minute text, and 3700 gives 62, shown
  // as 1 hour and 2 minutes.
  const auto minutes = (left->count() + 59) / 60;
  if (minutes <= 1) return tr("file_crusher.status.time_left_minute");
  if (minutes < 60)
    return fillPlaceholders(tr("file_crusher.status.time_left_minutes"),
                            {{"minutes", std::to_string(minutes)}});
  return fillPlaceholders(tr("file_crusher.status.time_left_hours"),
                          {{"hours", std::to_string(minutes / 60)},
                           {"minutes", std::to_string(minutes % 60)}});
}

void FileCrusherPageState::stopShredding() {
  if (!isShredding()) return;
  stopRequested_ = true;
  run_->stop();
}

Task<void> FileCrusherPageState::startShredding() {
  if (selectedPaths().empty()) {
    hooks_.notice(NoticeKind::Error, tr("file_crusher.error.no_files"), "");
    co_return;
  }
  if (isShredding()) co_return;
  std::shared_ptr<ShredRun> run = ShredRun::start(choice_, securityLevel_, hooks_.beforeEachFile);
  if (!run) co_return;  // another page's run is under way
  hooks_.logEvent("startShredding");
  // Attached before the redraw so the view shows the run at once; the run holds the shared choice.
  attach(run);
  redraw();
  co_await run->finished();
}

}  // namespace corvelo
