#include "lib/services/database/notebook_check_record.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/private_files.h"

namespace corvelo::database {
std::optional<FileStamp> FileStamp::of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
  return FileStamp{static_cast<std::uintmax_t>(info.st_size), ns(info.st_mtim), ns(info.st_ctim),
                   static_cast<std::uint64_t>(info.st_ino)};
}

void NotebookCheckRecord::load(const std::string& path) {
  path_ = path;
  passed_.clear();
  changed_ = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  const auto record = nlohmann::json::parse(text.str(), nullptr, false);
  if (!record.is_object() || !record.contains("passed") || !record["passed"].is_object()) return;
  for (const auto& [name, stamp] : record["passed"].items()) {
    if (!stamp.is_array() || stamp.size() != 4) continue;
    bool numbers = true;
    for (const auto& part : stamp) numbers = numbers && part.is_number_integer();
    if (!numbers) continue;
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
  auto& kept = passed_[fileName];
  if (kept == stamp) return;
  kept = stamp;
  changed_ = true;
}

void NotebookCheckRecord::forget(const std::string& fileName) {
  changed_ = passed_.erase(fileName) > 0 || changed_;
}

}  // namespace corvelo::database
