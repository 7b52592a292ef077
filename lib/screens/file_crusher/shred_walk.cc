#include "lib/screens/file_crusher/shred_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

namespace corvelo::shred {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The entry names of an open folder, or false when it cannot be read.
bool entriesOf(int folder, std::vector<std::string>& names) {
  const int own = ::dup(folder);
  if (own < 0) return false;
  DIR* dir = ::fdopendir(own);
  if (!dir) {
    ::close(own);
    return false;
  }
  ::rewinddir(dir);  // the duplicate shares the original's place in the folder
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  return true;
}

// The folder `name` of an open folder, only when it is still the folder `expected`.
int openListedFolder(int parent, const std::string& name, const Identity& expected) {
  const int fd = ::openat(parent, name.c_str(), kFolderFlags);
  if (fd < 0) {
    // A link or a file where the folder was.
    if (errno == ELOOP || errno == ENOTDIR) errno = ESTALE;
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !(identityOf(info) == expected)) {
    ::close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

std::pair<std::string, std::string> splitLast(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

Identity identityOf(const struct stat& info) {
  return {info.st_dev, info.st_ino};
}

PathKind pathKind(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return PathKind::Missing;
  if (S_ISLNK(info.st_mode)) return PathKind::Link;
  if (S_ISDIR(info.st_mode)) return PathKind::Folder;
  if (S_ISREG(info.st_mode)) return PathKind::RegularFile;
  return PathKind::Other;
}

std::string FolderListing::pathOf(size_t folder) const {
  std::vector<size_t> chain;
  for (size_t at = folder; at != 0; at = folders[at].parent) chain.push_back(at);
  std::string path = folders[0].name;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) path = joined(path, folders[*it].name);
  return path;
}

std::string FolderListing::pathOf(const File& file) const {
  return joined(pathOf(file.folder), file.name);
}

FolderListing listFolder(const std::string& root) {
  FolderListing listing;
  auto skip = [&listing](std::string path, Reason reason) {
    listing.skipped.push_back({std::move(path), std::move(reason)});
  };
  const int rootFd = ::open(root.c_str(), kFolderFlags);
  struct stat rootInfo {};
  if (rootFd < 0 || ::fstat(rootFd, &rootInfo) != 0) {
    skip(root, reasonForErrno(errno == ELOOP ? ESTALE : errno));
    if (rootFd >= 0) ::close(rootFd);
    return listing;
  }
  listing.folders.push_back({0, root, identityOf(rootInfo)});

  // Depth first with a stack of our own, a folder's files before its subfolders, as a
  // recursive listing gives them; the descriptors open are those of one folder's path.
  struct Frame {
    size_t folder;
    int fd;
    std::vector<std::pair<std::string, Identity>> subfolders;
    size_t next = 0;
  };
  std::vector<Frame> frames;
  auto visit = [&](size_t folder, int fd) {
    Frame frame{folder, fd, {}};
    std::vector<std::string> names;
    if (!entriesOf(fd, names)) skip(listing.pathOf(folder), reasonForErrno(errno));
    for (std::string& name : names) {
      struct stat info {};
      if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        skip(joined(listing.pathOf(folder), name), reasonForErrno(errno));
      } else if (S_ISREG(info.st_mode)) {
        listing.files.push_back({folder, std::move(name), identityOf(info), info.st_size});
      } else if (S_ISDIR(info.st_mode)) {
        if (info.st_dev == rootInfo.st_dev)
          frame.subfolders.emplace_back(std::move(name), identityOf(info));
        else
          skip(joined(listing.pathOf(folder), name), {"file_crusher.reason.other_file_system", 0});
      } else if (!S_ISLNK(info.st_mode)) {
        skip(joined(listing.pathOf(folder), name), {"file_crusher.reason.not_regular", 0});
      }
    }
    frames.push_back(std::move(frame));
  };
  visit(0, rootFd);
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next == top.subfolders.size()) {
      ::close(top.fd);
      frames.pop_back();
      continue;
    }
    const auto& [name, identity] = top.subfolders[top.next++];
    const int fd = openListedFolder(top.fd, name, identity);
    if (fd < 0) {
      skip(joined(listing.pathOf(top.folder), name), reasonForErrno(errno));
      continue;
    }
    listing.folders.push_back({top.folder, name, identity});
    visit(listing.folders.size() - 1, fd);
  }
  return listing;
}

FolderListing listFile(const std::string& path) {
  FolderListing listing;
  listing.rootMayBeALink = true;
  const auto [folder, name] = splitLast(path);
  struct stat folderInfo {}, fileInfo {};
  if (::stat(folder.c_str(), &folderInfo) != 0 || ::lstat(path.c_str(), &fileInfo) != 0) {
    listing.skipped.push_back({path, reasonForErrno(errno)});
    return listing;
  }
  listing.folders.push_back({0, folder, identityOf(folderInfo)});
  listing.files.push_back({0, name, identityOf(fileInfo), fileInfo.st_size});
  return listing;
}

std::optional<Skipped> removeFolder(const FolderListing& listing) {
  if (listing.folders.empty()) return std::nullopt;
  const std::string& root = listing.folders[0].name;
  const Identity rootIdentity = listing.folders[0].identity;
  std::optional<Skipped> stuck;
  auto note = [&stuck](const std::string& path, int error) {
    if (!stuck) stuck = Skipped{path, reasonForErrno(error)};
  };
  std::set<std::pair<dev_t, ino_t>> listed;
  for (const auto& folder : listing.folders)
    listed.insert({folder.identity.device, folder.identity.inode});

  const int rootFd = ::open(root.c_str(), kFolderFlags);
  if (rootFd < 0) {
    if (errno == ENOENT) return std::nullopt;
    note(root, errno == ELOOP || errno == ENOTDIR ? ESTALE : errno);
    return stuck;
  }
  struct stat rootInfo {};
  if (::fstat(rootFd, &rootInfo) != 0 || !(identityOf(rootInfo) == rootIdentity)) {
    ::close(rootFd);
    note(root, ESTALE);
    return stuck;
  }

  // Bottom-up: a folder's entries go, then the folder from its parent's descriptor.
  struct Frame {
    int fd;
    std::string path;
    std::vector<std::string> names;
    size_t next = 0;
  };
  std::vector<Frame> frames;
  auto enter = [&](int fd, std::string path) {
    Frame frame{fd, std::move(path), {}};
    if (!entriesOf(fd, frame.names)) note(frame.path, errno);
    frames.push_back(std::move(frame));
  };
  enter(rootFd, root);
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next == top.names.size()) {
      ::close(top.fd);
      const std::string path = top.path;
      frames.pop_back();
      if (frames.empty()) break;
      const std::string name = path.substr(path.find_last_of('/') + 1);
      if (::unlinkat(frames.back().fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY &&
          errno != EEXIST)
        note(path, errno);
      continue;
    }
    const std::string name = top.names[top.next++];
    const std::string path = joined(top.path, name);
    struct stat info {};
    if (::fstatat(top.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(info.st_mode)) {
      if (::unlinkat(top.fd, name.c_str(), 0) != 0) note(path, errno);
    } else if (info.st_dev != rootInfo.st_dev) {
      note(path, EBUSY);
    } else if (!listed.contains({info.st_dev, info.st_ino})) {
      note(path, ESTALE);  // not a folder of the choice: it stays
    } else if (const int fd = openListedFolder(top.fd, name, identityOf(info)); fd >= 0) {
      enter(fd, path);
    } else {
      note(path, errno);
    }
  }

  // The chosen folder itself, from its parent, only while it is still the one listed.
  const auto [parent, base] = splitLast(root);
  const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat info {};
  if (parentFd >= 0 && ::fstatat(parentFd, base.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      identityOf(info) == rootIdentity &&
      ::unlinkat(parentFd, base.c_str(), AT_REMOVEDIR) != 0)
    note(root, errno == EEXIST ? ENOTEMPTY : errno);
  if (parentFd >= 0) ::close(parentFd);
  if (pathKind(root) == PathKind::Missing) return std::nullopt;
  if (!stuck) note(root, ENOTEMPTY);
  return stuck;
}

FolderChain::~FolderChain() {
  closeFrom(0);
}

void FolderChain::closeFrom(size_t depth) {
  while (chain_.size() > depth) {
    ::close(chain_.back().fd);
    chain_.pop_back();
  }
}

int FolderChain::open(size_t index) {
  std::vector<size_t> path{index};
  while (path.back() != 0) path.push_back(listing_.folders[path.back()].parent);
  std::reverse(path.begin(), path.end());
  size_t kept = 0;
  while (kept < chain_.size() && kept < path.size() && chain_[kept].folder == path[kept]) ++kept;
  closeFrom(kept);
  for (size_t depth = kept; depth < path.size(); ++depth) {
    const auto& folder = listing_.folders[path[depth]];
    int fd;
    if (depth == 0) {
      fd = ::open(folder.name.c_str(),
                  listing_.rootMayBeALink ? kFolderFlags & ~O_NOFOLLOW : kFolderFlags);
      struct stat info {};
      if (fd >= 0 && (::fstat(fd, &info) != 0 || !(identityOf(info) == folder.identity))) {
        ::close(fd);
        fd = -1;
        errno = ESTALE;
      } else if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
        errno = ESTALE;
      }
    } else {
      fd = openListedFolder(chain_.back().fd, folder.name, folder.identity);
    }
    if (fd < 0) return -1;
    chain_.push_back({path[depth], fd});
  }
  return chain_.back().fd;
}

}  // namespace corvelo::shred
