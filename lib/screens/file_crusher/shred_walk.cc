#include "lib/screens/file_crusher/shred_walk.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace corvelo::shred {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entry names of a folder, or false when it cannot be read.
bool entriesOf(const std::string& folder, std::vector<std::string>& names) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return false;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  return true;
}

}  // namespace

PathKind pathKind(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return PathKind::Missing;
  if (S_ISLNK(info.st_mode)) return PathKind::Link;
  if (S_ISDIR(info.st_mode)) return PathKind::Folder;
  if (S_ISREG(info.st_mode)) return PathKind::RegularFile;
  return PathKind::Other;
}

FolderListing listFolder(const std::string& root) {
  FolderListing listing;
  auto skip = [&listing](const std::string& path, Reason reason) {
    listing.skipped.push_back({path, std::move(reason)});
  };
  struct stat rootInfo {};
  const int found = ::lstat(root.c_str(), &rootInfo) == 0 ? 0 : errno;
  if (found != 0 || !S_ISDIR(rootInfo.st_mode)) {
    skip(root, reasonForErrno(found != 0 ? found : ENOTDIR));
    return listing;
  }
  // Depth first with a stack of our own: a very deep tree must not overflow the call stack.
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    std::string folder = std::move(pending.back());
    pending.pop_back();
    std::vector<std::string> names;
    if (!entriesOf(folder, names)) {
      skip(folder, reasonForErrno(errno));
      continue;
    }
    std::vector<std::string> subfolders;
    for (const std::string& name : names) {
      std::string path = folder + "/" + name;
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0) {
        skip(path, reasonForErrno(errno));
      } else if (S_ISREG(info.st_mode)) {
        listing.files.push_back(path);
      } else if (S_ISDIR(info.st_mode)) {
        if (info.st_dev == rootInfo.st_dev)
          subfolders.push_back(path);
        else
          skip(path, {"file_crusher.reason.other_file_system", 0});
      } else if (!S_ISLNK(info.st_mode)) {
        skip(path, {"file_crusher.reason.not_regular", 0});
      }
    }
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending.push_back(*it);
  }
  return listing;
}

std::optional<FolderListing::Skipped> removeFolder(const std::string& root) {
  struct stat rootInfo {};
  if (::lstat(root.c_str(), &rootInfo) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return FolderListing::Skipped{root, reasonForErrno(errno)};
  }
  std::optional<FolderListing::Skipped> stuck;
  auto note = [&stuck](const std::string& path) {
    if (!stuck) stuck = FolderListing::Skipped{path, reasonForErrno(errno)};
  };
  // Folders in the order they were found; removing them in reverse empties children first.
  std::vector<std::string> folders{root};
  for (size_t i = 0; i < folders.size(); ++i) {
    std::vector<std::string> names;
    if (!entriesOf(folders[i], names)) {
      note(folders[i]);
      continue;
    }
    for (const std::string& name : names) {
      std::string path = folders[i] + "/" + name;
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0) continue;
      if (!S_ISDIR(info.st_mode)) {
        if (::unlink(path.c_str()) != 0) note(path);
      } else if (info.st_dev == rootInfo.st_dev) {
        folders.push_back(path);
      } else {
        errno = EBUSY;
        note(path);
      }
    }
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (::rmdir(it->c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST) note(*it);
  }
  if (pathKind(root) == PathKind::Missing) return std::nullopt;
  if (!stuck) {
    errno = ENOTEMPTY;
    note(root);
  }
  return stuck;
}

}  // namespace corvelo::shred
