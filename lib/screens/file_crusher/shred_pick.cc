/*
 * Takes each chosen path as it stands. Its folder is resolved once, then reached from "/" one name
 * at a time without following links, and the identity of each step is kept along with the file's
 * own. checkWay later walks the same steps again and reports a link or a changed identity anywhere
 * on the way, so a run can tell when a path no longer names what was chosen.
 */
#include "lib/screens/file_crusher/shred_pick.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>

namespace corvelo::shred {
namespace {

constexpr int kWayFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// Examples: "a" gives "." and "a"; "/a" gives "/" and "a"; "/x/a" gives "/x" and "a".
std::pair<std::string, std::string> splitLast(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

struct Way {
  std::vector<std::pair<std::string, Identity>> steps;
  std::shared_ptr<const OpenFolder> folder;
  std::optional<Reason> fault;
};

// The folder as its path resolves now, links included (that is the dialog's answer), then
// walked down from "/" without following any, each folder known by its identity.
Way wayTo(const std::string& folderPath) {
  Way way;
  // A failure records the reason from errno and clears the steps, so the pick has no way.
  auto failed = [&way] {
    way.fault = reasonForErrno(errno);
    way.steps.clear();
    return way;
  };
  char* real = ::realpath(folderPath.c_str(), nullptr);
  if (!real) return failed();
  const std::string resolved = real;
  std::free(real);
  int fd = ::open("/", kWayFlags | O_DIRECTORY);
  std::string name = "/";
  for (size_t at = 0;;) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
      if (fd >= 0) ::close(fd);
      return failed();
    }
    way.steps.emplace_back(name, identityOf(info));
    // Runs of slashes are skipped: "/home/u" yields the steps "/", "home" and "u", each opened
    // from the one before.
    at = resolved.find_first_not_of('/', at);
    if (at == std::string::npos) break;
    const size_t end = resolved.find('/', at);
    name = resolved.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? resolved.size() : end;
    const int next = ::openat(fd, name.c_str(), kWayFlags | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  // The last folder opened stays open, shared by every pick with that folder path.
  way.folder = std::make_shared<OpenFolder>(fd);
  return way;
}

}  // namespace

std::vector<Pick> takePicks(const std::vector<std::string>& paths) {
  std::map<std::string, Way> ways;  // the files chosen in one folder share its way
  std::vector<Pick> picks;
  for (const std::string& path : paths) {
    // There is one pick per path, in the order of the paths, even on failure; ShredChoice relies
    // on that order for its indexes.
    Pick& pick = picks.emplace_back();
    pick.path = path;
    const auto [folderPath, name] = splitLast(path);
    pick.name = name;
    auto way = ways.find(folderPath);
    if (way == ways.end()) way = ways.emplace(folderPath, wayTo(folderPath)).first;
    if (way->second.fault) {
      pick.fault = way->second.fault;
      continue;
    }
    pick.way = way->second.steps;
    pick.folder = way->second.folder;
    struct stat info {};
    if (::fstatat(pick.folder->fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      pick.fault = reasonForErrno(errno);
      continue;
    }
    pick.identity = identityOf(info);
    pick.kind = kindOf(info);
    if (pick.kind == PathKind::Folder)
      pick.listing =
          std::make_shared<FolderListing>(listFolder(pick.folder, name, pick.identity, path));
    else if (pick.kind == PathKind::RegularFile)
      pick.listing = std::make_shared<FolderListing>(
          listFile(pick.folder, pick.way.back().second, folderPath, name, info));
  }
  return picks;
}

std::optional<Reason> checkWay(const Pick& pick) {
  // A pick with no way gives the fault recorded when it was taken, or else the missing reason.
  if (pick.way.empty()) return pick.fault.value_or(Reason{"file_crusher.reason.missing", 0});
  int fd = -1;
  for (const auto& [name, identity] : pick.way) {
    // The first step is "/" itself, opened by path; every later step is opened from the one
    // before.
    const int next =
        fd < 0 ? ::open(name.c_str(), kWayFlags) : ::openat(fd, name.c_str(), kWayFlags);
    if (fd >= 0) ::close(fd);
    fd = next;
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
      const int error = errno;
      if (fd >= 0) ::close(fd);
      return reasonForErrno(error);
    }
    if (S_ISLNK(info.st_mode) || !(identityOf(info) == identity)) {
      ::close(fd);
      return Reason{
          S_ISLNK(info.st_mode) ? "file_crusher.reason.link_on_way" : "file_crusher.reason.changed",
          0};
    }
  }
  struct stat info {};
  const int found = ::fstatat(fd, pick.name.c_str(), &info, AT_SYMLINK_NOFOLLOW);
  // errno is saved before close, which could change it.
  const int error = errno;
  ::close(fd);
  if (found != 0) return reasonForErrno(error);
  if (!(identityOf(info) == pick.identity)) return Reason{"file_crusher.reason.changed", 0};
  return std::nullopt;
}

}  // namespace corvelo::shred
