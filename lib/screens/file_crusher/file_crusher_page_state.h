#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/screens/file_crusher/shred_file.h"
#include "lib/screens/file_crusher/shred_levels.h"
#include "lib/screens/file_crusher/shred_reason.h"

namespace corvelo {

// The file shredder's behaviour: the chosen paths and level, and the run that overwrites
// every chosen file in place, pass after pass, then deletes it. Every file operation runs on
// a worker; the state changes on the main loop and `redraw` tells the view.
class FileCrusherPageState {
 public:
  static constexpr const char* kLevelKey = "file_crusher_security_level";
  enum class NoticeKind { Success, Error };
  struct Hooks {
    std::function<void()> redraw;
    // A snackbar: its title and, under it, its message (may be empty).
    std::function<void(NoticeKind, const std::string& title, const std::string& message)> notice;
    // Usage events; the app's usage-event service when not given.
    std::function<void(const std::string&)> logEvent = {};
  };
  // The level table's texts, translated when the page is made.
  struct LevelEntry {
    std::string key, name, description;
    int passes;
  };

  explicit FileCrusherPageState(Hooks hooks);

  // Loads the stored level and logs the page's opening.
  void setUp();
  void chooseLevel(const std::string& key);
  // A dialog's choice replaces the selection; paths that are empty are dropped.
  void replaceSelection(std::vector<std::string> paths);
  void removeFromSelection(size_t index);
  // A file or folder dialog that failed.
  void reportSelectionFailure(bool folderDialog);
  // The run, started after the user confirmed.
  Task<void> startShredding();

  const std::vector<std::string>& selectedPaths() const { return selectedPaths_; }
  const std::string& securityLevel() const { return securityLevel_; }
  const std::vector<LevelEntry>& levels() const { return levels_; }
  bool isShredding() const { return isShredding_; }
  double progress() const { return progress_; }
  const std::string& statusText() const { return statusText_; }
  int totalFiles() const { return totalFiles_; }
  // "45.7%": the progress with one decimal.
  static std::string percentText(double progress);

 private:
  // How the run went: the counts, and each path that could not be shredded or removed with
  // the reason, as the notice names them.
  struct Tally {
    int shredded = 0, failed = 0;
    std::vector<std::string> faults;
    void fault(const std::string& name, const shred::Reason& reason, bool counted = true);
    std::string message() const;
  };
  Task<void> loadSecurityLevel();
  // Nothing when the file was shredded and deleted, else why not.
  Task<std::optional<shred::Reason>> secureDeleteFile(std::string path, int passes,
                                                      LifetimeToken alive);
  // The passes and the delete; throws what failed.
  Task<void> overwriteAndDelete(std::shared_ptr<shred::ShredTarget> target, std::string path,
                                int passes, LifetimeToken alive);
  void fileDone(int& processed);
  void redraw() const;

  Hooks hooks_;
  std::vector<std::string> selectedPaths_;
  std::string securityLevel_ = "medium";
  bool isShredding_ = false;
  double progress_ = 0;
  std::string statusText_;
  int totalFiles_ = 0;
  std::vector<LevelEntry> levels_;
  Lifetime lifetime_;
};

}  // namespace corvelo
