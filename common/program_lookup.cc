/*
 * Finds an executable program by name. A name with a slash is checked as it stands; otherwise the
 * absolute folders of a PATH-style string, then the extra folders, are tried in order, each only
 * once, and the first regular executable file wins. Found carries that path and the folders tried,
 * which searchedText joins with commas for messages. find takes PATH from the environment, or the
 * system's default path when PATH is unset, and adds /usr/sbin and /sbin after it.
 */
#include "common/program_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace program_lookup {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string withoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::string Found::searchedText() const {
  std::string text;
  for (const auto& folder : searched) text += (text.empty() ? "" : ", ") + folder;
  return text;
}

const std::vector<std::string>& systemFolders() {
  static const std::vector<std::string> folders = {"/usr/sbin", "/sbin"};
  return folders;
}

Found findIn(const std::string& name, const std::string& pathVariable,
             const std::vector<std::string>& afterPath) {
  Found result;
  if (name.empty()) return result;
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) result.path = name;
    return result;
  }
  std::vector<std::string> folders;
  size_t start = 0;
  // Splits on colons and drops empty and relative pieces, so "/bin::." yields only /bin.
  while (start <= pathVariable.size()) {
    size_t end = pathVariable.find(':', start);
    if (end == std::string::npos) end = pathVariable.size();
    std::string folder = withoutTrailingSlash(pathVariable.substr(start, end - start));
    if (folder.starts_with('/')) folders.push_back(folder);
    start = end + 1;
  }
  for (const auto& folder : afterPath) folders.push_back(withoutTrailingSlash(folder));
  for (const auto& folder : folders) {
    if (std::find(result.searched.begin(), result.searched.end(), folder) != result.searched.end())
      continue;
    result.searched.push_back(folder);
    const std::string candidate = folder == "/" ? "/" + name : folder + "/" + name;
    if (isExecutableFile(candidate)) {
      result.path = candidate;
      return result;
    }
  }
  return result;
}

Found find(const std::string& name) {
  if (const char* path = std::getenv("PATH")) return findIn(name, path, systemFolders());
  // The first confstr call gives the size including the terminating NUL, the second fills the
  // buffer, and the resize drops that NUL.
  std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
  ::confstr(_CS_PATH, fallback.data(), fallback.size());
  fallback.resize(fallback.empty() ? 0 : fallback.size() - 1);
  return findIn(name, fallback, systemFolders());
}

}  // namespace program_lookup
