#include "lib/screens/file_crusher/file_crusher_page_state.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "lib/core/async/offload.h"
#include "lib/core/async/scheduler.h"
#include "lib/core/async/timer.h"
#include "lib/screens/file_crusher/shred_file.h"
#include "lib/screens/file_crusher/shred_walk.h"
#include "lib/services/event_logging_service.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

using namespace std::chrono_literals;

std::string lastComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void removePath(const std::string& path) {
  if (::unlink(path.c_str()) != 0)
    throw std::system_error(errno, std::generic_category(), "unlink");
}

// What one selected path turned out to be when the run began.
struct Selected {
  std::string path;
  shred::PathKind kind;
  shred::FolderListing listing;
};

}  // namespace

FileCrusherPageState::FileCrusherPageState(Hooks hooks) : hooks_(std::move(hooks)) {
  if (!hooks_.logEvent)
    hooks_.logEvent = [](const std::string& name) {
      EventLoggingService::instance().logEvent(name);
    };
  for (const auto& level : shred::securityLevels())
    levels_.push_back({level.key, tr(level.nameKey), tr(level.descriptionKey), level.passes});
}

void FileCrusherPageState::redraw() const {
  if (hooks_.redraw) hooks_.redraw();
}

void FileCrusherPageState::setUp() {
  spawn(loadSecurityLevel());
  hooks_.logEvent("inFileCrusher");
}

Task<void> FileCrusherPageState::loadSecurityLevel() {
  LifetimeToken alive = lifetime_.token();
  std::string stored = co_await AppSetting::getUserStringConfig(kLevelKey, "medium");
  if (!alive || !shred::findSecurityLevel(stored)) co_return;
  securityLevel_ = stored;
  redraw();
}

void FileCrusherPageState::chooseLevel(const std::string& key) {
  if (isShredding_ || !shred::findSecurityLevel(key)) return;
  securityLevel_ = key;
  redraw();
  spawn(AppSetting::setUserStringConfig(kLevelKey, key));
}

void FileCrusherPageState::replaceSelection(std::vector<std::string> paths) {
  if (isShredding_) return;
  std::erase(paths, std::string());
  selectedPaths_ = std::move(paths);
  redraw();
}

void FileCrusherPageState::removeFromSelection(size_t index) {
  if (isShredding_ || index >= selectedPaths_.size()) return;
  selectedPaths_.erase(selectedPaths_.begin() + static_cast<std::ptrdiff_t>(index));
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

void FileCrusherPageState::fileDone(int& processed) {
  ++processed;
  progress_ = totalFiles_ ? static_cast<double>(processed) / totalFiles_ : 1.0;
  statusText_ = fillPlaceholders(
      tr("file_crusher.status.progress"),
      {{"current", std::to_string(processed)}, {"total", std::to_string(totalFiles_)}});
  redraw();
}

Task<void> FileCrusherPageState::startShredding() {
  if (selectedPaths_.empty()) {
    hooks_.notice(NoticeKind::Error, tr("file_crusher.error.no_files"), "");
    co_return;
  }
  if (isShredding_) co_return;
  LifetimeToken alive = lifetime_.token();
  hooks_.logEvent("startShredding");
  isShredding_ = true;
  progress_ = 0;
  statusText_ = tr("file_crusher.status.starting");
  redraw();
  int passes = shred::findSecurityLevel(securityLevel_)->passes;

  // One look at every path (links are never followed), then the count of regular files.
  std::vector<std::string> paths = selectedPaths_;
  auto inspect = [paths] {
    std::vector<Selected> found;
    for (const std::string& path : paths) {
      shred::PathKind kind = shred::pathKind(path);
      found.push_back(
          {path, kind,
           kind == shred::PathKind::Folder ? shred::listFolder(path) : shred::FolderListing{}});
    }
    return found;
  };
  std::vector<Selected> selected = co_await offload(inspect);
  if (!alive) co_return;
  totalFiles_ = 0;
  for (const Selected& entry : selected) {
    if (entry.kind == shred::PathKind::RegularFile) ++totalFiles_;
    totalFiles_ += static_cast<int>(entry.listing.files.size());
  }

  Tally tally;
  int processed = 0;
  for (const Selected& entry : selected) {
    if (entry.kind == shred::PathKind::RegularFile) {
      statusText_ = fillPlaceholders(tr("file_crusher.status.processing_file"),
                                     {{"filename", lastComponent(entry.path)}});
      redraw();
      auto fault = co_await secureDeleteFile(entry.path, passes, alive);
      if (!alive) co_return;
      if (fault)
        tally.fault(lastComponent(entry.path), *fault);
      else
        ++tally.shredded;
      fileDone(processed);
    } else if (entry.kind == shred::PathKind::Folder) {
      // Inside a folder a file is named from the folder on: two may share a last component.
      const size_t nameFrom = entry.path.size() - lastComponent(entry.path).size();
      for (const std::string& file : entry.listing.files) {
        auto fault = co_await secureDeleteFile(file, passes, alive);
        if (!alive) co_return;
        if (fault)
          tally.fault(file.substr(nameFrom), *fault);
        else
          ++tally.shredded;
        fileDone(processed);
      }
      for (const auto& skipped : entry.listing.skipped)
        tally.fault(skipped.path.substr(nameFrom), skipped.reason);
      std::string folder = entry.path;
      auto removeFolder = [folder] { return shred::removeFolder(folder); };
      std::optional<shred::FolderListing::Skipped> stuck = co_await offload(removeFolder);
      if (!alive) co_return;
      // What the folder kept is named; it was counted already when it was a file.
      if (stuck) tally.fault(stuck->path.substr(nameFrom), stuck->reason, false);
    } else if (entry.kind == shred::PathKind::Link) {
      // A chosen link goes; the file it points to is not the user's choice and stays.
      std::string link = entry.path;
      auto removeLink = [link] { removePath(link); };
      try {
        co_await offload(removeLink);
      } catch (const std::exception& error) {
        tally.fault(lastComponent(link), shred::reasonOf(error));
      }
      if (!alive) co_return;
    } else if (entry.kind == shred::PathKind::Other) {
      tally.fault(lastComponent(entry.path), {"file_crusher.reason.not_regular", 0});
    }
  }

  isShredding_ = false;
  selectedPaths_.clear();
  statusText_ = tr("file_crusher.status.completed");
  redraw();
  // The summary is a sentence of its own under the heading.
  hooks_.notice(tally.failed || !tally.faults.empty() ? NoticeKind::Error : NoticeKind::Success,
                tr("file_crusher.status.completed"), tally.message());
}

void FileCrusherPageState::Tally::fault(const std::string& name, const shred::Reason& reason,
                                        bool counted) {
  const std::string named = name + ": ";
  // A file that could be neither shredded nor removed is named once, for the first reason.
  if (!counted && std::any_of(faults.begin(), faults.end(),
                              [&](const std::string& line) { return line.starts_with(named); }))
    return;
  if (counted) ++failed;
  faults.push_back(named + shred::reasonText(reason));
}

std::string FileCrusherPageState::Tally::message() const {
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
  return text;
}

Task<std::optional<shred::Reason>> FileCrusherPageState::secureDeleteFile(std::string path,
                                                                          int passes,
                                                                          LifetimeToken alive) {
  std::shared_ptr<shred::ShredTarget> target;
  std::optional<shred::Reason> fault;
  try {
    auto open = [path] { return std::make_shared<shred::ShredTarget>(path); };
    target = co_await offload(open);
    if (!alive) co_return fault;
    co_await overwriteAndDelete(target, path, passes, alive);
    co_return fault;
  } catch (const std::exception& error) {
    fault = shred::reasonOf(error);
  }
  // A file left in place keeps the mode it had; one that went needs nothing.
  if (target) {
    auto restore = [target] { target->restoreMode(); };
    co_await offload(restore);
  }
  co_return fault;
}

Task<void> FileCrusherPageState::overwriteAndDelete(std::shared_ptr<shred::ShredTarget> target,
                                                    std::string path, int passes,
                                                    LifetimeToken alive) {
  int64_t length = target->length();
  if (length == 0) {
    auto removeEmpty = [target, path] {
      target->close();
      removePath(path);
    };
    co_await offload(removeEmpty);
    co_return;
  }
  shred::Block fill = shred::makeFillBlock([] { return wallNowMillis(); });
  int64_t chunks = shred::chunkCount(length);
  int64_t step = shred::progressStep(chunks);
  bool single = selectedPaths_.size() == 1 && totalFiles_ == 1;
  std::string name = lastComponent(path);
  for (int pass = 0; pass < passes; ++pass) {
    statusText_ = fillPlaceholders(tr("file_crusher.status.overwriting"),
                                   {{"filename", name},
                                    {"current", std::to_string(pass + 1)},
                                    {"total", std::to_string(passes)}});
    redraw();
    auto block = std::make_shared<shred::Block>(fill);
    if (auto byte = shred::passByte(securityLevel_, pass)) block->fill(*byte);
    // Block `mark` is written, then the view is updated and given 10 ms; the blocks up to
    // the next mark are written in one go on the worker.
    int64_t next = 0;
    for (int64_t mark = 0; mark < chunks; mark += step) {
      int64_t first = next, count = mark + 1 - next;
      auto write = [target, block, first, count] { target->writeBlocks(first, count, *block); };
      co_await offload(write);
      if (!alive) co_return;
      next = mark + 1;
      if (single)
        progress_ =
            static_cast<double>(pass * chunks + mark) / static_cast<double>(passes * chunks);
      redraw();
      co_await sleep(10ms);
      if (!alive) co_return;
    }
    int64_t rest = chunks - next, first = next;
    auto finishPass = [target, block, first, rest] {
      if (rest > 0) target->writeBlocks(first, rest, *block);
      target->sync();
    };
    co_await offload(finishPass);
    if (!alive) co_return;
    if (passes > 1) {
      co_await sleep(100ms);
      if (!alive) co_return;
    }
  }
  auto close = [target] { target->close(); };
  co_await offload(close);
  if (!alive) co_return;
  statusText_ = fillPlaceholders(tr("file_crusher.status.deleting"), {{"filename", name}});
  redraw();
  co_await sleep(200ms);
  if (!alive) co_return;
  auto remove = [path] { removePath(path); };
  co_await offload(remove);
}

}  // namespace corvelo
