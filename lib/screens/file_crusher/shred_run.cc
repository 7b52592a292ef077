#include "lib/screens/file_crusher/shred_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "lib/core/async/offload.h"
#include "lib/core/async/scheduler.h"
#include "lib/core/async/timer.h"
#include "lib/screens/file_crusher/shred_file.h"
#include "lib/screens/file_crusher/shred_journal.h"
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
  int filesLeft = 0, filesWritten = 0;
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
  // A chosen path left alone as a whole, with the files listed in it.
  void refuse(const std::string& name, const shred::Reason& reason, int files) {
    failed += std::max(files, 1);
    faults.push_back(name + ": " + shred::reasonText(reason));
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

std::shared_ptr<ShredRun> ShredRun::start(std::shared_ptr<ShredChoice> choice, std::string level,
                                          std::function<void(const std::string&)> beforeEachFile) {
  if (latest() && latest()->running()) return nullptr;
  std::shared_ptr<ShredRun> run(
      new ShredRun(std::move(choice), std::move(level), std::move(beforeEachFile)));
  latest() = run;
  spawn(run->run());
  return run;
}

ShredRun::ShredRun(std::shared_ptr<ShredChoice> choice, std::string level,
                   std::function<void(const std::string&)> beforeEachFile)
    : choice_(std::move(choice)),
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
  // Many small files are measured by the file (their opens, syncs and deletes cost more than
  // their bytes), large ones by the byte; the slower of the two tells the time.
  constexpr int64_t kMeasuredBytes = 1 << 20;
  constexpr int kMeasuredFiles = 5;
  std::chrono::duration<double> writing{0};
  if (work_->bytesLeft > 0) {
    const bool byBytes = work_->bytesWritten >= kMeasuredBytes || work_->writing >= 1s;
    const bool byFiles = work_->filesWritten >= kMeasuredFiles;
    // A little left to write costs next to nothing; more than that needs a measure first.
    if (!byBytes && !byFiles && work_->bytesLeft >= kMeasuredBytes) return std::nullopt;
    const std::chrono::duration<double> spent = work_->writing;
    if (byBytes || byFiles)
      writing = std::max(
          spent * (static_cast<double>(work_->bytesLeft) /
                   static_cast<double>(std::max<int64_t>(work_->bytesWritten, 1))),
          spent * (static_cast<double>(work_->filesLeft) / std::max(work_->filesWritten, 1)));
  }
  return std::chrono::duration_cast<std::chrono::seconds>(work_->pausesLeft + writing);
}

void ShredRun::fileDone(int files) {
  processed_ += files;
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
  co_await choice_->taken();
  const std::vector<const shred::Pick*> picks = choice_->picks();
  for (const shred::Pick* pick : picks) {
    if (!pick->listing) continue;
    totalFiles_ += static_cast<int>(pick->listing->files.size());
    work_->filesLeft += static_cast<int>(pick->listing->files.size());
    for (const auto& file : pick->listing->files) {
      work_->pausesLeft += pausesOf(file.length, passes_);
      work_->bytesLeft += shred::chunkCount(file.length) * shred::kBlockSize * passes_;
    }
  }
  changed();

  Tally tally;
  for (const shred::Pick* pick : picks) {
    if (stopping_) break;
    co_await shredPick(*pick, tally);
  }

  const int notReached = stopping_ ? totalFiles_ - processed_ : 0;
  const bool clean = tally.failed == 0 && tally.faults.empty() && notReached == 0;
  // The summary is a sentence of its own under the heading.
  end({clean ? NoticeKind::Success : NoticeKind::Error,
       tr(stopping_ ? "file_crusher.status.stopped" : "file_crusher.status.completed"),
       tally.message(notReached)});
}

Task<void> ShredRun::shredPick(const shred::Pick& pick, Tally& tally) {
  const std::string name = lastComponent(pick.path);
  const int files = pick.listing ? static_cast<int>(pick.listing->files.size()) : 0;
  // Checked as it comes up: a link or another folder put on its way since it was chosen.
  auto check = [&pick] { return shred::checkWay(pick); };
  if (const std::optional<shred::Reason> refused = co_await offload(check)) {
    // A chosen path that is gone is passed over: nothing of it can be reached.
    if (refused->key != "file_crusher.reason.missing") tally.refuse(name, *refused, files);
    if (files > 0) {
      for (const auto& file : pick.listing->files) {
        work_->pausesLeft = std::max(0ms, work_->pausesLeft - pausesOf(file.length, passes_));
        work_->bytesLeft -= shred::chunkCount(file.length) * shred::kBlockSize * passes_;
      }
      work_->bytesLeft = std::max<int64_t>(0, work_->bytesLeft);
      work_->filesLeft = std::max(0, work_->filesLeft - files);
      fileDone(files);
    }
    co_return;
  }
  // Inside a folder a file is named from the folder on: two may share a last component.
  const size_t nameFrom = pick.path.size() - name.size();
  auto named = [nameFrom](const std::string& path) {
    return path.substr(std::min(nameFrom, path.size()));
  };
  if (pick.kind == shred::PathKind::RegularFile) {
    statusText_ = fillPlaceholders(tr("file_crusher.status.processing_file"), {{"filename", name}});
    changed();
    co_await shredListing(pick.listing, nameFrom, tally);
  } else if (pick.kind == shred::PathKind::Folder) {
    co_await shredListing(pick.listing, nameFrom, tally);
    if (stopping_) co_return;
    for (const auto& skipped : pick.listing->skipped)
      tally.fault(named(skipped.path), skipped.reason);
    auto removeFolder = [listing = pick.listing] { return shred::removeFolder(*listing); };
    // What the folder kept is named; a file that was not shredded is named once.
    for (const shred::Skipped& left : co_await offload(removeFolder))
      tally.fault(named(left.path), left.reason, false);
  } else if (pick.kind == shred::PathKind::Link) {
    // A chosen link goes; the file it points to is not the user's choice and stays.
    auto removeLink = [&pick] {
      struct stat info {};
      const int folder = pick.folder->fd();
      if (::fstatat(folder, pick.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode) && shred::identityOf(info) == pick.identity &&
          ::unlinkat(folder, pick.name.c_str(), 0) != 0)
        throw std::system_error(errno, std::generic_category(), "unlink");
    };
    try {
      co_await offload(removeLink);
    } catch (const std::exception& error) {
      tally.fault(name, shred::reasonOf(error));
    }
  } else if (pick.kind == shred::PathKind::Other) {
    tally.fault(name, {"file_crusher.reason.not_regular", 0});
  }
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
    work_->filesLeft = std::max(0, work_->filesLeft - 1);
    ++work_->filesWritten;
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
    auto open = [chain, file, path] {
      const int folder = chain->open(file.folder);
      if (folder < 0) throw std::system_error(errno, std::generic_category(), "open");
      auto target = std::make_shared<shred::ShredTarget>(folder, file.name, file.identity);
      // Until it is done with, a run cut off by a logout is told at the next opening.
      shred::noteUnderWay(path);
      return target;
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
    if (!target) return;
    target->restoreMode();
    target.reset();
    shred::noteDone();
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
  const bool single = choice_->paths().size() == 1 && totalFiles_ == 1;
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
