/*
 * Keeps the stamp each notebook file had when it passed its check, both in memory and in a JSON
 * file. load rebuilds the name-to-stamp map from that file and clears the changed flag. passed
 * compares a stored stamp with a fresh one. rememberPassed and forget edit the map and raise the
 * flag only when they alter it, so save, which needs a loaded path, writes only after a real
 * change.
 */
#include "lib/services/database/notebook_check_record.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "common/private_files.h"
#include "lib/core/json_depth.h"
#include "lib/core/log.h"

namespace corvelo::database {
std::optional<FileStamp> FileStamp::of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Whole nanoseconds from a timespec: 2 s and 5 ns give 2000000005.
  auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
  return FileStamp{static_cast<std::uintmax_t>(info.st_size), ns(info.st_mtim), ns(info.st_ctim),
                   static_cast<std::uint64_t>(info.st_ino)};
}

void NotebookCheckRecord::load(const std::string& path) {
  path_ = path;
  passed_.clear();
  changed_ = false;
  passedOver_.clear();
  std::string text;
  if (const int error = private_files::readRegularFile(path, text, {kMaxBytes}); error != 0) {
    // Anything but a regular file of a sane size is passed over, as no record: the checks
    // are made again and the next save puts a record in its place.
    if (error != ENOENT) {
      passedOver_ = private_files::describeReadFailure(path, error);
      printLine("Notebook checks not read: " + passedOver_);
    }
    return;
  }
  const auto record = parseBoundedJson(text);
  // A record that is not an object holding a "passed" object leaves the map empty, as if none
  // existed.
  if (!record.is_object() || !record.contains("passed") || !record["passed"].is_object()) return;
  for (const auto& [name, stamp] : record["passed"].items()) {
    // An entry that is not four integers is skipped alone; the other entries still load.
    if (!stamp.is_array() || stamp.size() != 4) continue;
    bool numbers = true;
    for (const auto& part : stamp) numbers = numbers && part.is_number_integer();
    if (!numbers) continue;
    // Read in the order save writes them: size, modification time, change time, inode.
    passed_[name] = FileStamp{stamp[0].get<std::uintmax_t>(), stamp[1].get<std::int64_t>(),
                              stamp[2].get<std::int64_t>(), stamp[3].get<std::uint64_t>()};
  }
}

void NotebookCheckRecord::save() {
  if (!changed_ || path_.empty()) return;
  nlohmann::json passed = nlohmann::json::object();
  for (const auto& [name, s] : passed_) passed[name] = {s.size, s.modifiedNs, s.changedNs, s.inode};
  const std::string text = nlohmann::json{{"passed", passed}}.dump();
  // Written beside and renamed: a crash leaves the old record or the new one.
  const std::string temporary = path_ + ".new";
  if (private_files::writeWholeFile(temporary, text, private_files::kFileMode) &&
      std::rename(temporary.c_str(), path_.c_str()) == 0)
    changed_ = false;
}

bool NotebookCheckRecord::passed(const std::string& fileName, const FileStamp& stamp) const {
  auto known = passed_.find(fileName);
  return known != passed_.end() && known->second == stamp;
}

void NotebookCheckRecord::rememberPassed(const std::string& fileName, const FileStamp& stamp) {
  // A name not yet known is inserted with a default stamp, which the comparison then decides on.
  auto& kept = passed_[fileName];
  if (kept == stamp) return;
  kept = stamp;
  changed_ = true;
}

void NotebookCheckRecord::forget(const std::string& fileName) {
  // An erase that finds nothing keeps any change flagged by earlier edits.
  changed_ = passed_.erase(fileName) > 0 || changed_;
}

}  // namespace corvelo::database
