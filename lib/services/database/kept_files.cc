/*
 * Keeps JSON documents as files in a private folder beside the notebook folder and puts them back
 * later. keptFiles lists the ".json" regular files, keeps those whose object has an integer
 * "keptAt", and sorts them by keptAt and then by path. restoreKeptFiles hands each one to the
 * callback and removes the file only when the callback returned. Files that cannot be read, or
 * whose callback throws, are reported in unrestored and left in place.
 */
#include "lib/services/database/kept_files.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "common/private_files.h"
#include "lib/core/json_depth.h"
#include "lib/core/log.h"
#include "lib/services/backend/private_file.h"
#include "lib/utils/private_paths.h"

namespace corvelo::database {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kSuffix = ".json";

struct KeptFile {
  fs::path path;
  Json doc;
};

long long keptAtOf(const Json& doc) {
  // Called only on documents already checked to hold an integer "keptAt".
  return doc["keptAt"].get<long long>();
}

// Every kept file of the folder, oldest first; those that cannot be read go to `unreadable`.
std::vector<KeptFile> keptFiles(const fs::path& folder, std::vector<UnrestoredFile>& unreadable) {
  std::vector<KeptFile> files;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return files;
  // A listing error ends the loop and is reported after it, along with the files read so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (path.extension() != kSuffix || !it->is_regular_file(ec)) continue;
    std::string text;
    Json doc;
    // When the read fails, doc stays null, so the file lands in unreadable.
    if (private_files::readRegularFile(path.string(), text) == 0)
      doc = parseBoundedJson<Json>(text);
    const auto keptAt = doc.is_object() ? doc.find("keptAt") : doc.end();
    if (doc.is_object() && keptAt != doc.end() && keptAt->is_number_integer())
      files.push_back({path, std::move(doc)});
    else
      unreadable.push_back(
          {path.string(), std::make_exception_ptr(std::runtime_error("it cannot be read"))});
  }
  if (ec)
    unreadable.push_back({folder.string(), std::make_exception_ptr(PathError(
                                               PathKind::folder, "cannot list", folder, ec))});
  std::sort(files.begin(), files.end(), [](const KeptFile& a, const KeptFile& b) {
    // Files with the same keptAt are ordered by path, so the order does not depend on the listing.
    return std::make_tuple(keptAtOf(a.doc), a.path) < std::make_tuple(keptAtOf(b.doc), b.path);
  });
  return files;
}

}  // namespace

fs::path keptFilesFolder(const std::string& notebookFolder, const char* kind) {
  // For a notebook folder "/data/nb" and the kind "unsaved_conversations", this gives
  // "/data/unsaved_conversations".
  return fs::path(notebookFolder).parent_path() / kind;
}

std::string keepFile(const fs::path& folder, const std::string& stem, const Json& doc) {
  makePrivateFolder(folder);
  // Never over an earlier one: what could not be put back since is kept too.
  fs::path path = folder / (stem + kSuffix);
  // If "a.json" is taken, the next tries are "a-2.json", then "a-3.json", and so on.
  for (int n = 2; fs::exists(path); ++n) path = folder / (stem + "-" + std::to_string(n) + kSuffix);
  // Text that is not valid UTF-8 is written with replacement characters instead of making dump
  // throw.
  writePrivateFile(path, doc.dump(-1, ' ', false, Json::error_handler_t::replace));
  return path.string();
}

std::optional<std::string> textField(const Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void restoreKeptFiles(const fs::path& folder, const std::function<void(const Json& doc)>& restore,
                      std::vector<UnrestoredFile>& unrestored) {
  for (const auto& file : keptFiles(folder, unrestored)) {
    try {
      restore(file.doc);
    } catch (...) {
      unrestored.push_back({file.path.string(), std::current_exception()});
      continue;
    }
    std::error_code removed;
    fs::remove(file.path, removed);
    // Put back already: a second time would find it stored, or add it once more beside.
    if (removed)
      logLine("The kept file " + file.path.string() +
              " is back in its notebook but could not be removed: " + removed.message());
  }
}

}  // namespace corvelo::database
