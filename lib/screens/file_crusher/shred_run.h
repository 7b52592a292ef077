#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/async/async_event.h"
#include "lib/core/async/task.h"
#include "lib/screens/file_crusher/shred_choice.h"
#include "lib/screens/file_crusher/shred_reason.h"
#include "lib/screens/file_crusher/shred_walk.h"

namespace corvelo {

namespace shred {
class ShredTarget;
}

// One run of the shredder: the chosen paths overwritten pass after pass, then deleted, one
// file after another. It belongs to no page: a user who leaves the page leaves it running, and
// the page opened next shows its progress, or its result once. Every file operation runs on a
// worker; the state changes on the main loop.
class ShredRun : public std::enable_shared_from_this<ShredRun> {
 public:
  enum class NoticeKind { Success, Error };
  struct Notice {
    NoticeKind kind;
    std::string title, message;
  };
  struct Hooks {
    // The run's state changed.
    std::function<void()> changed;
    // The run ended and says how it went.
    std::function<void(const Notice&)> ended;
  };

  // The run under way, or the last one whose result no page has shown yet.
  static std::shared_ptr<ShredRun> current();
  // Starts a run of the choice at the level (a key of the level table), unless one is under
  // way. `beforeEachFile` is called with each file's path before it is opened, where tests
  // change the tree.
  static std::shared_ptr<ShredRun> start(std::shared_ptr<ShredChoice> choice, std::string level,
                                         std::function<void(const std::string&)> beforeEachFile);

  ~ShredRun();

  // Who hears of the run's changes and end: the page that shows it, or nobody while the user
  // is elsewhere. A result nobody heard waits for the next watcher. The answer names the
  // watch for unwatch(), which a later watch has made void.
  int watch(Hooks hooks);
  void unwatch(int watch);
  // Stops after the block being written; the file under way is named as partly overwritten.
  void stop();

  bool running() const { return running_; }
  double progress() const { return progress_; }
  const std::string& statusText() const { return statusText_; }
  int totalFiles() const { return totalFiles_; }
  // The time left, once the run can tell it.
  std::optional<std::chrono::seconds> timeLeft() const;
  // Completes when the run has ended.
  Task<void> finished();

 private:
  struct Tally;
  struct Work;
  ShredRun(std::shared_ptr<ShredChoice> choice, std::string level,
           std::function<void(const std::string&)> beforeEachFile);
  Task<void> run();
  Task<void> shredPick(const shred::Pick& pick, Tally& tally);
  Task<void> shredListing(std::shared_ptr<const shred::FolderListing> listing, size_t nameFrom,
                          Tally& tally);
  struct FileResult {
    bool reached = true;  // false: stopped before a byte of it was written
    std::optional<shred::Reason> fault;  // nothing when it was shredded and deleted
  };
  Task<FileResult> secureDeleteFile(
      std::shared_ptr<shred::FolderChain> chain, const shred::FolderListing::File& file,
      const std::string& path);
  // Blocks written on the worker, timed for the estimate of the time left.
  Task<void> timedWrite(std::function<void()> write);
  // The passes and the delete; throws what failed.
  Task<void> overwriteAndDelete(std::shared_ptr<shred::ShredTarget>& target,
                                const std::string& name);
  void fileDone(int files = 1);
  void changed();
  void end(Notice notice);

  std::shared_ptr<ShredChoice> choice_;
  std::string level_;
  int passes_;
  std::function<void(const std::string&)> beforeEachFile_;
  bool running_ = true;
  bool stopping_ = false;
  double progress_ = 0;
  std::string statusText_;
  int totalFiles_ = 0;
  int processed_ = 0;
  std::unique_ptr<Work> work_;
  Hooks hooks_;
  int watch_ = 0;
  std::optional<Notice> unheard_;
  AsyncEvent ended_;
};

}  // namespace corvelo
