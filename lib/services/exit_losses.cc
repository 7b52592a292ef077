#include "lib/services/exit_losses.h"

#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "common/private_files.h"
#include "lib/core/async/offload.h"
#include "lib/core/async/scheduler.h"
#include "lib/core/json_depth.h"
#include "lib/core/log.h"
#include "lib/core/start_notices.h"
#include "lib/utils/common_util.h"
#include "lib/utils/standard_folders.h"

namespace corvelo {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path>& testFolders() {
  static std::vector<fs::path> folders;
  return folders;
}

// Writes the record whole or not at all; false when the folder or its disk takes nothing.
bool writeRecord(const fs::path& folder, const std::string& text) {
  // The folder itself must be the user's alone: the temporary folder is shared with everyone,
  // and a link or another user's folder there is refused, not written through. The folder
  // above is made when missing, never narrowed: it may be the temporary folder itself.
  std::error_code ec;
  const fs::path parent = folder.parent_path();
  if ((!fs::is_directory(parent, ec) && private_files::makeFolders(parent.string()) != 0) ||
      !private_files::ensurePrivateFolder(folder.string()))
    return false;
  const fs::path temp = folder / (std::string(ExitLosses::kRecordName) + ".tmp");
  fs::remove(temp, ec);
  if (!private_files::writeWholeFile(temp.string(), text, private_files::kFileMode)) {
    fs::remove(temp, ec);
    return false;
  }
  fs::rename(temp, folder / ExitLosses::kRecordName, ec);
  if (ec) fs::remove(temp, ec);
  return !ec;
}

}  // namespace

ExitLosses& ExitLosses::shared() {
  static ExitLosses losses;
  return losses;
}

void ExitLosses::add(const std::string& key, Loss loss) {
  losses_.insert_or_assign(key, std::move(loss));
}

void ExitLosses::remove(const std::string& key) {
  losses_.erase(key);
}

std::vector<ExitLosses::Loss> ExitLosses::losses() const {
  std::vector<Loss> all;
  for (const auto& [key, loss] : losses_) all.push_back(loss);
  return all;
}

std::string ExitLosses::describe() const {
  std::string text;
  for (const auto& [key, loss] : losses_)
    text += (text.empty() ? "" : "\n") + loss.what + ": " + loss.why;
  return text;
}

Task<void> ExitLosses::retryAll() {
  // Copied first: a retry adds or takes back losses as it goes.
  for (const Loss& loss : losses()) {
    if (!loss.retry) continue;
    try {
      Task<void> again = loss.retry();
      co_await again;
    } catch (const std::exception& e) {
      logLine(std::string("Saving again at exit failed: ") + e.what());
    }
  }
}

Task<std::vector<fs::path>> ExitLosses::folders() {
  if (!testFolders().empty()) co_return testFolders();
  std::vector<fs::path> found;
  try {
    Task<std::string> support = CommonUtil::getSupportFilePathDir();
    const std::string folder = co_await support;
    found.push_back(fs::path(folder) / "corvelo");
  } catch (const std::exception&) {
    // No support folder: the temporary folder alone.
  }
  found.push_back(StandardFolders::temporary() / ("corvelo-" + std::to_string(::getuid())));
  co_return found;
}

Task<void> ExitLosses::record() {
  nlohmann::json lost = nlohmann::json::array();
  for (const auto& [key, loss] : losses_)
    lost.push_back({{"what", loss.what}, {"why", loss.why}, {"at", wallNowMillis()}});
  const std::string text =
      nlohmann::json{{"lost", lost}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  Task<std::vector<fs::path>> where = folders();
  const auto places = co_await where;
  // Named, not a temporary of the co_await: its captures must end once.
  Task<bool> write = offload([places, text] {
    bool written = false;
    for (const auto& folder : places) {
      std::error_code ec;
      if (written)
        fs::remove(folder / kRecordName, ec);  // one record only: an older one goes
      else
        written = writeRecord(folder, text);
    }
    return written;
  });
  const bool kept = co_await write;
  if (!kept) logLine("What could not be saved at exit could not be recorded for the next start");
}

Task<void> ExitLosses::forgetRecord() {
  Task<std::vector<fs::path>> where = folders();
  const auto places = co_await where;
  Task<void> removed = offload([places] {
    for (const auto& folder : places) {
      std::error_code ec;
      fs::remove(folder / kRecordName, ec);
    }
  });
  co_await removed;
}

Task<void> ExitLosses::tellRecordedAtStart() {
  Task<std::vector<fs::path>> where = folders();
  const auto places = co_await where;
  Task<std::vector<std::string>> read = offload([places] {
    std::vector<std::string> found;
    for (const auto& folder : places) {
      // Only a file of the user's own: the temporary folder is shared with everyone.
      if (!private_files::isPrivateFolder(folder.string())) continue;
      const fs::path file = folder / kRecordName;
      std::string text;
      if (const int error = private_files::readRegularFile(file.string(), text, {kRecordMaxBytes});
          error != 0) {
        if (error != ENOENT)
          logLine("Record of what was lost at exit not read: " +
                  private_files::describeReadFailure(file.string(), error));
        continue;
      }
      found.push_back(std::move(text));
      std::error_code ec;
      fs::remove(file, ec);
    }
    return found;
  });
  const auto texts = co_await read;
  for (const auto& text : texts) {
    const auto record = parseBoundedJson(text);
    if (!record.is_object() || !record.contains("lost") || !record["lost"].is_array()) continue;
    for (const auto& loss : record["lost"]) {
      if (!loss.is_object()) continue;
      start_notices::add({"start_notices.lost_at_exit",
                          {{"what", loss.value("what", std::string())},
                           {"why", loss.value("why", std::string())}}});
    }
  }
}

void ExitLosses::useFoldersForTesting(std::vector<fs::path> folders) {
  testFolders() = std::move(folders);
}

void ExitLosses::resetForTesting() {
  losses_.clear();
}

}  // namespace corvelo
