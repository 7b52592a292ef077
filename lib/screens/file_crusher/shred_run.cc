#include "lib/screens/file_crusher/shred_run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "lib/core/async/offload.h"
#include "lib/core/async/scheduler.h"
#include "lib/core/async/timer.h"
#include "lib/screens/file_crusher/shred_file.h"
#include "lib/screens/file_crusher/shred_levels.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string lastComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What one selected path turned out to be when the run began.
struct Selected {
  std::string path;
  shred::PathKind kind;
  std::shared_ptr<const shred::FolderListing> listing;
};

constexpr auto kRedrawPause = 10ms, kPassPause = 100ms, kDeletePause = 200ms;

// The pauses a file's shredding makes for the view, as overwriteAndDelete makes them.
std::chrono::milliseconds pausesOf(int64_t length, int passes) {
  if (length == 0) return 0ms;
  const int64_t chunks = shred::chunkCount(length);
  const int64_t marks = (chunks - 1) / shred::progressStep(chunks) + 1;
  return passes * (marks * kRedrawPause + (passes > 1 ? kPassPause : 0ms)) + kDeletePause;
}

std::shared_ptr<ShredRun>& latest() {
  static std::shared_ptr<ShredRun> run;
  return run;
}

}  // namespace

// How far the run is, for the time left: the pauses still to come are known exactly, the
// writing is timed as it goes.
struct ShredRun::Work {
  std::chrono::milliseconds pausesLeft{0};
  int64_t bytesLeft = 0;  // every pass of every file still to come
  int64_t bytesWritten = 0;
  Clock::duration writing{};
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

// How the run went: the counts, and each path that could not be shredded or removed with the
// reason, as the notice names them.
struct ShredRun::Tally {
  int shredded = 0, failed = 0;
  std::vector<std::string> faults;

  void fault(const std::string& name, const shred::Reason& reason, bool counted = true) {
    const std::string named = name + ": ";
    // A file that could be neither shredded nor removed is named once, for the first reason.
    if (!counted && std::any_of(faults.begin(), faults.end(),
                                [&](const std::string& line) { return line.starts_with(named); }))
      return;
    if (counted) ++failed;
    faults.push_back(named + shred::reasonText(reason));
  }

  std::string message(int notReached) const {
    // A folder of thousands of unshreddable files names a few and counts the rest.
    constexpr size_t kNamed = 5;
    std::string text = fillPlaceholders(
        tr("file_crusher.status.summary"),
        {{"shredded", std::to_string(shredded)}, {"failed", std::to_string(failed)}});
    for (size_t i = 0; i < faults.size() && i < kNamed; ++i) text += "\n" + faults[i];
    if (faults.size() > kNamed) {
      text += "\n" + fillPlaceholders(tr("file_crusher.status.more_faults"),
                                      {{"count", std::to_string(faults.size() - kNamed)}});
    }
    if (notReached > 0)
      text += "\n" + fillPlaceholders(tr("file_crusher.status.not_reached"),
                                      {{"count", std::to_string(notReached)}});
    return text;
  }
};

std::shared_ptr<ShredRun> ShredRun::current() {
  return latest();
}

std::shared_ptr<ShredRun> ShredRun::start(std::vector<std::string> paths, std::string level,
                                          std::function<void(const std::string&)> beforeEachFile) {
  if (latest() && latest()->running()) return nullptr;
  std::shared_ptr<ShredRun> run(
      new ShredRun(std::move(paths), std::move(level), std::move(beforeEachFile)));
  latest() = run;
  spawn(run->run());
  return run;
}

ShredRun::ShredRun(std::vector<std::string> paths, std::string level,
                   std::function<void(const std::string&)> beforeEachFile)
    : paths_(std::move(paths)),
      level_(std::move(level)),
      passes_(shred::findSecurityLevel(level_)->passes),
      beforeEachFile_(std::move(beforeEachFile)),
      statusText_(tr("file_crusher.status.starting")),
      work_(std::make_unique<Work>()) {}

ShredRun::~ShredRun() = default;

int ShredRun::watch(Hooks hooks) {
  hooks_ = std::move(hooks);
  if (unheard_ && hooks_.ended) {
    Notice notice = std::move(*unheard_);
    unheard_.reset();
    hooks_.ended(notice);
  }
  return ++watch_;
}

void ShredRun::unwatch(int watch) {
  if (watch == watch_) hooks_ = {};
}

void ShredRun::stop() {
  if (!running_) return;
  stopping_ = true;
  work_->stop->store(true);
  changed();
}

void ShredRun::changed() {
  if (hooks_.changed) hooks_.changed();
}

Task<void> ShredRun::finished() {
  co_await ended_.wait();
}

std::optional<std::chrono::seconds> ShredRun::timeLeft() const {
  if (!running_ || stopping_) return std::nullopt;
  constexpr int64_t kMeasured = 1 << 20;
  std::chrono::duration<double> writing{0};
  if (work_->bytesLeft > 0) {
    const bool measured = work_->bytesWritten >= kMeasured || work_->writing >= 1s;
    // A little left to write costs next to nothing; more than that needs a measure first.
    if (!measured && work_->bytesLeft >= kMeasured) return std::nullopt;
    if (measured)
      writing = std::chrono::duration<double>(work_->writing) *
                (static_cast<double>(work_->bytesLeft) /
                 static_cast<double>(std::max<int64_t>(work_->bytesWritten, 1)));
  }
  return std::chrono::duration_cast<std::chrono::seconds>(work_->pausesLeft + writing);
}

void ShredRun::fileDone() {
  ++processed_;
  progress_ = totalFiles_ ? static_cast<double>(processed_) / totalFiles_ : 1.0;
  statusText_ = fillPlaceholders(
      tr("file_crusher.status.progress"),
      {{"current", std::to_string(processed_)}, {"total", std::to_string(totalFiles_)}});
  changed();
}

void ShredRun::end(Notice notice) {
  running_ = false;
  statusText_ = notice.title;
  if (hooks_.ended)
    hooks_.ended(notice);
  else
    unheard_ = std::move(notice);
  changed();
  ended_.set();
}

Task<void> ShredRun::run() {
  std::shared_ptr<ShredRun> self = shared_from_this();  // lives as long as the run
  changed();
  // One look at every path (links are never followed), then the count of regular files.
  auto inspect = [paths = paths_] {
    std::vector<Selected> found;
    for (const std::string& path : paths) {
      shred::PathKind kind = shred::pathKind(path);
      std::shared_ptr<const shred::FolderListing> listing;
      if (kind == shred::PathKind::Folder)
        listing = std::make_shared<shred::FolderListing>(shred::listFolder(path));
      else if (kind == shred::PathKind::RegularFile)
        listing = std::make_shared<shred::FolderListing>(shred::listFile(path));
      found.push_back({path, kind, std::move(listing)});
    }
    return found;
  };
  std::vector<Selected> selected = co_await offload(inspect);
  for (const Selected& entry : selected) {
    if (!entry.listing) continue;
    totalFiles_ += static_cast<int>(entry.listing->files.size());
    for (const auto& file : entry.listing->files) {
      work_->pausesLeft += pausesOf(file.length, passes_);
      work_->bytesLeft += shred::chunkCount(file.length) * shred::kBlockSize * passes_;
    }
  }
  changed();

  Tally tally;
  for (const Selected& entry : selected) {
    if (stopping_) break;
    if (entry.kind == shred::PathKind::RegularFile) {
      statusText_ = fillPlaceholders(tr("file_crusher.status.processing_file"),
                                     {{"filename", lastComponent(entry.path)}});
      changed();
      co_await shredListing(entry.listing, entry.path.size() - lastComponent(entry.path).size(),
                            tally);
      for (const auto& skipped : entry.listing->skipped)
        tally.fault(lastComponent(skipped.path), skipped.reason);
    } else if (entry.kind == shred::PathKind::Folder) {
      // Inside a folder a file is named from the folder on: two may share a last component.
      const size_t nameFrom = entry.path.size() - lastComponent(entry.path).size();
      co_await shredListing(entry.listing, nameFrom, tally);
      if (stopping_) break;
      for (const auto& skipped : entry.listing->skipped)
        tally.fault(skipped.path.substr(std::min(nameFrom, skipped.path.size())),
                    skipped.reason);
      auto removeFolder = [listing = entry.listing] { return shred::removeFolder(*listing); };
      std::optional<shred::Skipped> stuck = co_await offload(removeFolder);
      // What the folder kept is named; it was counted already when it was a file.
      if (stuck)
        tally.fault(stuck->path.substr(std::min(nameFrom, stuck->path.size())), stuck->reason,
                    false);
    } else if (entry.kind == shred::PathKind::Link) {
      // A chosen link goes; the file it points to is not the user's choice and stays.
      auto removeLink = [link = entry.path] {
        if (shred::pathKind(link) == shred::PathKind::Link && ::unlink(link.c_str()) != 0)
          throw std::system_error(errno, std::generic_category(), "unlink");
      };
      try {
        co_await offload(removeLink);
      } catch (const std::exception& error) {
        tally.fault(lastComponent(entry.path), shred::reasonOf(error));
      }
    } else if (entry.kind == shred::PathKind::Other) {
      tally.fault(lastComponent(entry.path), {"file_crusher.reason.not_regular", 0});
    }
  }

  const int notReached = stopping_ ? totalFiles_ - processed_ : 0;
  const bool clean = tally.failed == 0 && tally.faults.empty() && notReached == 0;
  // The summary is a sentence of its own under the heading.
  end({clean ? NoticeKind::Success : NoticeKind::Error,
       tr(stopping_ ? "file_crusher.status.stopped" : "file_crusher.status.completed"),
       tally.message(notReached)});
}

Task<void> ShredRun::shredListing(std::shared_ptr<const shred::FolderListing> listing,
                                  size_t nameFrom, Tally& tally) {
  auto chain = std::make_shared<shred::FolderChain>(*listing);
  for (const shred::FolderListing::File& file : listing->files) {
    if (stopping_) break;
    const std::string path = listing->pathOf(file);
    if (beforeEachFile_) beforeEachFile_(path);
    const int64_t bytes = shred::chunkCount(file.length) * shred::kBlockSize * passes_;
    const auto pauses = pausesOf(file.length, passes_);
    const FileResult result = co_await secureDeleteFile(chain, file, path);
    if (!result.reached) break;
    work_->bytesLeft = std::max<int64_t>(0, work_->bytesLeft - bytes);
    work_->pausesLeft = std::max(0ms, work_->pausesLeft - pauses);
    if (result.fault)
      tally.fault(path.substr(nameFrom), *result.fault);
    else
      ++tally.shredded;
    fileDone();
  }
  auto release = [chain = std::move(chain)]() mutable { chain.reset(); };
  co_await offload(std::move(release));
}

Task<ShredRun::FileResult> ShredRun::secureDeleteFile(
    std::shared_ptr<shred::FolderChain> chain, const shred::FolderListing::File& file,
    const std::string& path) {
  std::shared_ptr<shred::ShredTarget> target;
  FileResult result;
  try {
    auto open = [chain, file] {
      const int folder = chain->open(file.folder);
      if (folder < 0) throw std::system_error(errno, std::generic_category(), "open");
      return std::make_shared<shred::ShredTarget>(folder, file.name, file.identity);
    };
    target = co_await offload(open);
    if (stopping_)
      result.reached = false;
    else
      co_await overwriteAndDelete(target, lastComponent(path));
  } catch (const std::exception& error) {
    result.fault = shred::reasonOf(error);
  }
  // A file left in place keeps the mode it had. The last close of a deleted file is where
  // the system frees its blocks, which takes long for a large one: never on this thread.
  auto finish = [target = std::move(target)]() mutable {
    if (target) target->restoreMode();
    target.reset();
  };
  co_await offload(std::move(finish));
  co_return result;
}

Task<void> ShredRun::timedWrite(std::function<void()> write) {
  const Clock::time_point began = Clock::now();
  co_await offload(std::move(write));
  work_->writing += Clock::now() - began;
}

Task<void> ShredRun::overwriteAndDelete(std::shared_ptr<shred::ShredTarget>& target,
                                        const std::string& name) {
  // Stopped once a byte is written: the file is neither what it was nor gone.
  auto checkStop = [this] {
    if (stopping_) throw shred::Refused("file_crusher.reason.partly_overwritten");
  };
  const int64_t length = target->length();
  if (length == 0) {
    auto removeEmpty = [target] {
      target->close();
      target->remove();
    };
    co_await offload(removeEmpty);
    co_return;
  }
  const shred::Block fill = shred::makeFillBlock([] { return wallNowMillis(); });
  const int64_t chunks = shred::chunkCount(length);
  const int64_t step = shred::progressStep(chunks);
  const bool single = paths_.size() == 1 && totalFiles_ == 1;
  auto stop = work_->stop;
  for (int pass = 0; pass < passes_; ++pass) {
    statusText_ = fillPlaceholders(tr("file_crusher.status.overwriting"),
                                   {{"filename", name},
                                    {"current", std::to_string(pass + 1)},
                                    {"total", std::to_string(passes_)}});
    changed();
    auto block = std::make_shared<shred::Block>(fill);
    if (auto byte = shred::passByte(level_, pass)) block->fill(*byte);
    // Block `mark` is written, then the view is updated and given 10 ms; the blocks up to
    // the next mark are written in one go on the worker.
    int64_t next = 0;
    for (int64_t mark = 0; mark < chunks; mark += step) {
      const int64_t first = next, count = mark + 1 - next;
      std::function<void()> write = [target, block, first, count, stop] {
        target->writeBlocks(first, count, *block, stop.get());
      };
      co_await timedWrite(std::move(write));
      work_->bytesWritten += count * shred::kBlockSize;
      checkStop();
      next = mark + 1;
      if (single)
        progress_ =
            static_cast<double>(pass * chunks + mark) / static_cast<double>(passes_ * chunks);
      changed();
      co_await sleep(kRedrawPause);
      checkStop();
    }
    const int64_t rest = chunks - next, first = next;
    std::function<void()> finishPass = [target, block, first, rest, stop] {
      if (rest > 0) target->writeBlocks(first, rest, *block, stop.get());
      target->sync();
    };
    co_await timedWrite(std::move(finishPass));
    work_->bytesWritten += rest * shred::kBlockSize;
    checkStop();
    // A stop after the last pass still lets the overwritten file go.
    if (passes_ > 1) {
      co_await sleep(kPassPause);
      if (pass + 1 < passes_) checkStop();
    }
  }
  auto close = [target] { target->close(); };
  co_await offload(close);
  statusText_ = fillPlaceholders(tr("file_crusher.status.deleting"), {{"filename", name}});
  changed();
  co_await sleep(kDeletePause);
  auto remove = [target] { target->remove(); };
  co_await offload(remove);
}

}  // namespace corvelo
