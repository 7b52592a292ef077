#include "runner/private_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/private_files.h"

namespace private_folder {
namespace {

constexpr const char* kApplicationId = "com.corvelo.corvelo";

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && *user->pw_dir == '/')
    return user->pw_dir;
  return "";
}

// The XDG base folder named by `variable`, else `inHome` in the home folder (the XDG rules
// ignore a relative value); "" without either.
std::string baseFolder(const char* variable, const char* inHome) {
  if (const char* value = std::getenv(variable); value && *value == '/') return value;
  const std::string home = homeFolder();
  return home.empty() ? "" : home + "/" + inHome;
}

// The application's folder in a base folder, made as the app logic makes its own: 0700 where
// it is created, a link of the user's to a folder elsewhere used as it is.
std::string applicationFolderIn(const std::string& base) {
  if (base.empty()) return "";
  const std::string folder = base + "/" + kApplicationId;
  return private_files::makeFolders(folder) == 0 ? folder : "";
}

// The user's cache folder: it lies in the home folder, where no other user can make a folder
// of the name first, as one can in /tmp.
std::string cacheFolder() {
  return baseFolder("XDG_CACHE_HOME", ".cache");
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

std::string supportFolder() {
  return applicationFolderIn(baseFolder("XDG_DATA_HOME", ".local/share"));
}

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
