#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/screens/file_crusher/shred_levels.h"
#include "lib/screens/file_crusher/shred_run.h"

namespace corvelo {

// The file shredder's behaviour: the chosen paths and level, and the view of the run that
// overwrites every chosen file in place, pass after pass, then deletes it (a ShredRun, which
// goes on when the page is left and is shown again by the next page). The state changes on
// the main loop and `redraw` tells the view.
class FileCrusherPageState {
 public:
  static constexpr const char* kLevelKey = "file_crusher_security_level";
  using NoticeKind = ShredRun::NoticeKind;
  struct Hooks {
    std::function<void()> redraw;
    // A snackbar: its title and, under it, its message (may be empty).
    std::function<void(NoticeKind, const std::string& title, const std::string& message)> notice;
    // Usage events; the app's usage-event service when not given.
    std::function<void(const std::string&)> logEvent = {};
    // Called with each file's path before the run opens it.
    std::function<void(const std::string&)> beforeEachFile = {};
  };
  // The level table's texts, translated when the page is made.
  struct LevelEntry {
    std::string key, name, description;
    int passes;
  };

  // Shows the run under way, or the result of one that ended while no page was open.
  explicit FileCrusherPageState(Hooks hooks);
  ~FileCrusherPageState();
  FileCrusherPageState(const FileCrusherPageState&) = delete;
  FileCrusherPageState& operator=(const FileCrusherPageState&) = delete;

  // Loads the stored level, tells of a run that was cut off, and logs the page's opening.
  void setUp();
  void chooseLevel(const std::string& key);
  // A dialog's choice replaces the selection; paths that are empty are dropped. Each path is
  // taken as it stands now, and that is what a run shreds.
  void replaceSelection(std::vector<std::string> paths);
  // Completes once the selection is taken.
  Task<void> selectionTaken();
  void removeFromSelection(size_t index);
  // A file or folder dialog that failed.
  void reportSelectionFailure(bool folderDialog);
  // The run, started after the user confirmed; completes when it has ended.
  Task<void> startShredding();
  // Stops the run after the block being written.
  void stopShredding();

  const std::vector<std::string>& selectedPaths() const;
  const std::string& securityLevel() const { return securityLevel_; }
  const std::vector<LevelEntry>& levels() const { return levels_; }
  bool isShredding() const { return run_ && run_->running(); }
  bool isStopping() const { return isShredding() && stopRequested_; }
  double progress() const { return run_ ? run_->progress() : 0; }
  std::string statusText() const { return run_ ? run_->statusText() : ""; }
  int totalFiles() const { return run_ ? run_->totalFiles() : 0; }
  // "About 12 min left", once the run can tell.
  std::string timeLeftText() const;
  // "45.7%": the progress with one decimal.
  static std::string percentText(double progress);

 private:
  Task<void> loadSecurityLevel();
  Task<void> tellInterruptedRun();
  void attach(std::shared_ptr<ShredRun> run);
  void redraw() const;

  Hooks hooks_;
  std::shared_ptr<ShredChoice> choice_;
  std::string securityLevel_ = "medium";
  std::shared_ptr<ShredRun> run_;
  int watch_ = 0;
  bool stopRequested_ = false;
  std::vector<LevelEntry> levels_;
  Lifetime lifetime_;
};

}  // namespace corvelo
