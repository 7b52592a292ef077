/*
 * Resolves per-user and temporary folders from environment variables, with the password database
 * and fixed paths as fallbacks; applicationSupport rests on dataHome, which rests on home().
 */
#include "lib/utils/standard_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace corvelo {
namespace {

constexpr const char* kApplicationId = "com.corvelo.corvelo";

std::filesystem::path home() {
  // An empty HOME counts as unset, so the passwd entry of the real user is tried next.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  throw std::runtime_error("no home folder to hold the application data");
}

}  // namespace

std::filesystem::path StandardFolders::dataHome() {
  // The XDG rules ignore a relative value.
  if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d == '/') return d;
  return home() / ".local" / "share";
}

std::filesystem::path StandardFolders::applicationSupport() {
  return dataHome() / kApplicationId;
}

std::filesystem::path StandardFolders::temporary() {
  if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
  return "/tmp";
}

std::filesystem::path StandardFolders::executableFolder() {
  // canonical follows the /proc/self/exe link and throws filesystem_error when it cannot be
  // resolved.
  return std::filesystem::canonical("/proc/self/exe").parent_path();
}

}  // namespace corvelo
