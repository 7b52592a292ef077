/*
 * Lists a chosen folder's tree, removes what a run left of it, and reopens a listing's folders one
 * file at a time. Every folder is opened by name under its parent's descriptor, with O_NOFOLLOW,
 * and then checked by device and inode, so a link or a replaced folder on the way gives ESTALE
 * rather than being followed. listFolder records files, other entries, subfolders by parent index,
 * and skipped paths. FolderChain walks those parent indices to reach each file's folder.
 * removeFolder compares each name it meets against ListedNames before unlinking it.
 */
#include "lib/screens/file_crusher/shred_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <utility>

namespace corvelo::shred {
namespace {

// O_NOFOLLOW makes openat fail with ELOOP on a link at the name, and O_DIRECTORY makes it fail
// with ENOTDIR on a file.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The entry names of an open folder, or false when it cannot be read.
bool entriesOf(int folder, std::vector<std::string>& names) {
  // closedir also closes the descriptor given to fdopendir, so the folder is read through a
  // duplicate and the caller's descriptor stays open for later openat and unlinkat calls.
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
  // Catches a different folder put at the name since it was listed. errno is set after close so
  // that reasonForErrno reads it as "changed".
  if (::fstat(fd, &info) != 0 || !(identityOf(info) == expected)) {
    ::close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

// joined("/", "a") gives "/a", and joined("/x", "a") gives "/x/a".
std::string joined(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

}  // namespace

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Identity identityOf(const struct stat& info) {
  return {info.st_dev, info.st_ino};
}

PathKind pathKind(const std::string& path) {
  struct stat info {};
  // lstat reports a link as Link, not as its target. Any failure counts as Missing.
  if (::lstat(path.c_str(), &info) != 0) return PathKind::Missing;
  return kindOf(info);
}

PathKind kindOf(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return PathKind::Link;
  if (S_ISDIR(info.st_mode)) return PathKind::Folder;
  if (S_ISREG(info.st_mode)) return PathKind::RegularFile;
  return PathKind::Other;
}

// Follows parent indices up to 0, then appends the names from the top down. For example, with
// folders[0] named "/h/d", folders[1] = {0, "a"} and folders[2] = {1, "b"}, pathOf(2) gives
// "/h/d/a/b".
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

FolderListing listFolder(std::shared_ptr<const OpenFolder> parent, const std::string& name,
                         const Identity& identity, const std::string& root) {
  FolderListing listing;
  auto skip = [&listing](std::string path, Reason reason) {
    listing.skipped.push_back({std::move(path), std::move(reason)});
  };
  const int rootFd = openListedFolder(parent->fd(), name, identity);
  // The listing keeps a duplicate because rootFd itself is closed when its frame is popped. If
  // either open fails, the listing has no root, and removeFolder leaves it alone.
  const int kept = rootFd < 0 ? -1 : ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
  if (kept < 0) {
    skip(root, reasonForErrno(errno));
    if (rootFd >= 0) ::close(rootFd);
    return listing;
  }
  listing.root = std::make_shared<OpenFolder>(kept);
  listing.rootParent = std::move(parent);
  listing.rootName = name;
  // Folder 0 is the chosen folder itself: its parent is 0 and its name is the whole root path.
  listing.folders.push_back({0, root, identity});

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
    // An unreadable folder is named as skipped, but it still gets a frame with no subfolders, so
    // its descriptor is closed in the usual way.
    if (!entriesOf(fd, names)) skip(listing.pathOf(folder), reasonForErrno(errno));
    for (std::string& name : names) {
      struct stat info {};
      if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        skip(joined(listing.pathOf(folder), name), reasonForErrno(errno));
      } else if (S_ISREG(info.st_mode)) {
        listing.files.push_back({folder, std::move(name), identityOf(info), info.st_size});
      } else if (S_ISDIR(info.st_mode)) {
        // This compares against the chosen folder's device. A folder from another mount below it
        // is not entered.
        if (info.st_dev == identity.device)
          frame.subfolders.emplace_back(std::move(name), identityOf(info));
        else
          skip(joined(listing.pathOf(folder), name), {"file_crusher.reason.other_file_system", 0});
      } else {
        // Links and other non-regular entries go into others, so removeFolder may unlink them
        // while they are unchanged. Only the non-links are also named as skipped.
        if (!S_ISLNK(info.st_mode))
          skip(joined(listing.pathOf(folder), name), {"file_crusher.reason.not_regular", 0});
        listing.others.push_back({folder, std::move(name), identityOf(info), 0});
      }
    }
    frames.push_back(std::move(frame));
  };
  visit(0, rootFd);
  while (!frames.empty()) {
    // top, and the name and identity bound from it, are used before visit pushes a frame, because
    // the push may move the vector's elements.
    Frame& top = frames.back();
    if (top.next == top.subfolders.size()) {
      ::close(top.fd);
      frames.pop_back();
      continue;
    }
    const auto& [name, identity] = top.subfolders[top.next++];
    // Reopened by identity, so a folder replaced after its fstatat is skipped as changed.
    const int fd = openListedFolder(top.fd, name, identity);
    if (fd < 0) {
      skip(joined(listing.pathOf(top.folder), name), reasonForErrno(errno));
      continue;
    }
    // A folder gets its index only once it is open, so a folder's parent index is always smaller
    // than its own, and every walk up the parents ends at 0.
    listing.folders.push_back({top.folder, name, identity});
    visit(listing.folders.size() - 1, fd);
  }
  return listing;
}

// A chosen file becomes a listing of that one file in folder 0, its own folder. With no
// rootParent, removeFolder does nothing for it.
FolderListing listFile(std::shared_ptr<const OpenFolder> folder, const Identity& folderIdentity,
                       const std::string& folderPath, const std::string& name,
                       const struct stat& info) {
  FolderListing listing;
  listing.root = std::move(folder);
  listing.folders.push_back({0, folderPath, folderIdentity});
  listing.files.push_back({0, name, identityOf(info), info.st_size});
  return listing;
}

namespace {

// What a listing holds at each name of each of its folders, to tell at the removal what was
// listed from what came in or was replaced since.
class ListedNames {
 public:
  // Each map is keyed by folder index and name. Folder 0 is left out because the chosen folder is
  // reached through rootParent instead.
  explicit ListedNames(const FolderListing& listing) : listing_(listing) {
    for (const auto& file : listing.files) files_[{file.folder, file.name}] = file.identity;
    for (const auto& other : listing.others) others_[{other.folder, other.name}] = other.identity;
    for (size_t i = 1; i < listing.folders.size(); ++i)
      folders_[{listing.folders[i].parent, listing.folders[i].name}] = i;
  }
  // The index of the listed folder that `info` is at the name, if it is one.
  std::optional<size_t> folder(size_t parent, const std::string& name,
                               const struct stat& info) const {
    auto at = folders_.find({parent, name});
    if (at == folders_.end() || !(listing_.folders[at->second].identity == identityOf(info)))
      return std::nullopt;
    return at->second;
  }
  bool file(size_t folder, const std::string& name, const struct stat& info) const {
    return holds(files_, folder, name, info);
  }
  bool other(size_t folder, const std::string& name, const struct stat& info) const {
    return holds(others_, folder, name, info);
  }
  // Why an entry that is none of the listed ones stays.
  Reason strangerReason(size_t folder, const std::string& name) const {
    const std::pair<size_t, std::string> key{folder, name};
    const bool known = files_.contains(key) || others_.contains(key) || folders_.contains(key);
    return {known ? "file_crusher.reason.changed" : "file_crusher.reason.added", 0};
  }

 private:
  using Key = std::pair<size_t, std::string>;
  static bool holds(const std::map<Key, Identity>& map, size_t folder, const std::string& name,
                    const struct stat& info) {
    auto at = map.find({folder, name});
    return at != map.end() && at->second == identityOf(info);
  }
  const FolderListing& listing_;
  std::map<Key, Identity> files_, others_;
  std::map<Key, size_t> folders_;
};

}  // namespace

std::vector<Skipped> removeFolder(const FolderListing& listing) {
  std::vector<Skipped> left;
  // Nothing is removed for a single-file listing, or for one whose root could not be opened.
  if (listing.folders.empty() || !listing.root || !listing.rootParent) return left;
  const std::string& root = listing.folders[0].name;
  const dev_t device = listing.folders[0].identity.device;
  const ListedNames listed(listing);
  auto leave = [&left](std::string path, Reason reason) {
    left.push_back({std::move(path), std::move(reason)});
  };

  // Bottom-up: a folder's entries go, then the folder from its parent's descriptor.
  struct Frame {
    int fd;
    size_t folder;
    std::string path;
    std::vector<std::string> names;
    size_t next = 0;
  };
  std::vector<Frame> frames;
  auto enter = [&](int fd, size_t folder, std::string path) {
    Frame frame{fd, folder, std::move(path), {}};
    if (!entriesOf(fd, frame.names)) leave(frame.path, reasonForErrno(errno));
    frames.push_back(std::move(frame));
  };
  // A duplicate, so the loop can close its own descriptor while listing.root keeps its own.
  const int rootFd = ::fcntl(listing.root->fd(), F_DUPFD_CLOEXEC, 0);
  if (rootFd < 0) {
    leave(root, reasonForErrno(errno));
    return left;
  }
  enter(rootFd, 0, root);
  while (!frames.empty()) {
    Frame& top = frames.back();
    // Once a folder's names are done, its descriptor is closed and the folder is removed through
    // its parent's descriptor. The root frame stops the loop here, because the root is removed
    // through rootParent below.
    if (top.next == top.names.size()) {
      ::close(top.fd);
      const std::string path = top.path;
      frames.pop_back();
      if (frames.empty()) break;
      const std::string name = path.substr(path.find_last_of('/') + 1);
      // A folder still holding what stays is not emptied: that entry is named already.
      if (::unlinkat(frames.back().fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY &&
          errno != EEXIST)
        leave(path, reasonForErrno(errno));
      continue;
    }
    const std::string name = top.names[top.next++];
    const std::string path = joined(top.path, name);
    struct stat info {};
    // A name that has gone since is passed over without being named.
    if (::fstatat(top.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      const std::optional<size_t> folder = listed.folder(top.folder, name, info);
      // The order of checks is: another file system, then a folder not listed, then a folder that
      // no longer opens as the one listed.
      if (info.st_dev != device) {
        leave(path, {"file_crusher.reason.other_file_system", 0});
      } else if (!folder) {
        leave(path, listed.strangerReason(top.folder, name));
      } else if (const int fd = openListedFolder(top.fd, name, identityOf(info)); fd >= 0) {
        enter(fd, *folder, path);
      } else {
        leave(path, reasonForErrno(errno));
      }
      continue;
    }
    // A file's name goes only when no content is lost with it: the file has other names.
    const bool removable =
        listed.other(top.folder, name, info) ||
        (listed.file(top.folder, name, info) && S_ISREG(info.st_mode) && info.st_nlink > 1);
    // A listed regular file still at its name was not shredded, so its name is kept, unless
    // another link keeps its overwritten content. A name that was not listed, or that holds
    // another entry now, stays with the reason from strangerReason.
    if (!removable)
      leave(path, listed.file(top.folder, name, info)
                      ? Reason{"file_crusher.reason.not_shredded", 0}
                      : listed.strangerReason(top.folder, name));
    else if (::unlinkat(top.fd, name.c_str(), 0) != 0)
      leave(path, reasonForErrno(errno));
  }

  // The chosen folder itself, from its parent, only while it is still the one listed.
  const int parentFd = listing.rootParent->fd();
  struct stat info {};
  // A root that is gone or replaced is left unnamed.
  if (::fstatat(parentFd, listing.rootName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !(identityOf(info) == listing.folders[0].identity))
    return left;
  if (::unlinkat(parentFd, listing.rootName.c_str(), AT_REMOVEDIR) == 0) return left;
  // Only when nothing else has been named already does a failure to remove the root name it.
  // EEXIST is reported as ENOTEMPTY.
  if (left.empty()) leave(root, reasonForErrno(errno == EEXIST ? ENOTEMPTY : errno));
  return left;
}

FolderChain::~FolderChain() {
  closeFrom(0);
}

// Closes the deepest descriptors first, until only `depth` remain.
void FolderChain::closeFrom(size_t depth) {
  while (chain_.size() > depth) {
    ::close(chain_.back().fd);
    chain_.pop_back();
  }
}

// Builds the indices from the root down to `index`, keeps the prefix shared with the previous
// chain, and opens the rest. For example, with the chain at [0, 1, 2] and folder 3 under 1, the
// path is [0, 1, 3]: two folders are kept, 2 is closed, and 3 is opened.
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
      fd = ::fcntl(listing_.root->fd(), F_DUPFD_CLOEXEC, 0);
    } else {
      fd = openListedFolder(chain_.back().fd, folder.name, folder.identity);
    }
    // On failure, errno comes from fcntl or openListedFolder. The chain keeps the prefix it
    // already opened, for the next call to reuse.
    if (fd < 0) return -1;
    chain_.push_back({path[depth], fd});
  }
  return chain_.back().fd;
}

}  // namespace corvelo::shred
