#include "runner/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/private_files.h"

namespace private_folder {
namespace {

// The user's cache folder: it lies in the home folder, where no other user can make a folder
// of the name first, as one can in /tmp.
std::string cacheFolder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') return cache;
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return std::string(home) + "/.cache";
  return "";
}

// The cache folder is the user's and is left as it is (other programs use it too); it is only
// made when missing.
std::string inCacheFolder(const std::string& cache) {
  if (cache.empty()) return "";
  if (::mkdir(cache.c_str(), private_files::kFolderMode) != 0 && errno != EEXIST) return "";
  if (!private_files::isPrivateFolder(cache)) return "";
  const std::string folder = cache + "/corvelo-runtime";
  return private_files::ensurePrivateFolder(folder) ? folder : "";
}

}  // namespace

std::string runtimeFolderIn(const char* runtimeDir, const std::string& tmpFolder,
                            const std::string& cache) {
  if (runtimeDir && *runtimeDir && private_files::isPrivateFolder(runtimeDir)) {
    const std::string folder = std::string(runtimeDir) + "/corvelo";
    if (private_files::ensurePrivateFolder(folder)) return folder;
  }
  // Another user may have made this one first: it is then not ours, and not used.
  const std::string byUid = tmpFolder + "/corvelo-" + std::to_string(::geteuid());
  if (private_files::ensurePrivateFolder(byUid)) return byUid;
  return inCacheFolder(cache);
}

std::string runtimeFolder() {
  return runtimeFolderIn(std::getenv("XDG_RUNTIME_DIR"), "/tmp", cacheFolder());
}

std::string choose(const std::string& preferred, const std::string& fallbackName) {
  if (private_files::ensurePrivateFolder(preferred)) return preferred;
  const std::string runtime = runtimeFolder();
  if (runtime.empty()) return "";
  const std::string fallback = runtime + "/" + fallbackName;
  return private_files::ensurePrivateFolder(fallback) ? fallback : "";
}

}  // namespace private_folder
