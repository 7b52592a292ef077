#pragma once
// The shredder's view of the chosen folders: what they held when they were chosen, each folder
// and file known by its device and inode, so that whatever stands at a name later (a link
// swapped in for a folder, another file moved in) is told apart from what was chosen. Every
// folder is entered by descriptor from its parent's, never by path, so no link on the way is
// ever followed. Blocking: run it on a worker.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/screens/file_crusher/shred_reason.h"

namespace corvelo::shred {

enum class PathKind { Missing, RegularFile, Folder, Link, Other };

// What the path itself is, never following a link.
PathKind pathKind(const std::string& path);
PathKind kindOf(const struct stat& info);

// Which file or folder a name stood for when it was looked at.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};
Identity identityOf(const struct stat& info);

struct Skipped {
  std::string path;
  Reason reason;
};

// A folder kept open, closed when the last holder lets go.
class OpenFolder {
 public:
  explicit OpenFolder(int fd) : fd_(fd) {}
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The regular files at any depth of a chosen folder, in listing order, or one chosen file.
// Links are not followed and folders of other file systems (mount points) are not entered;
// what is left out that way, special files and unreadable folders are named with the reason,
// since they are not shredded.
struct FolderListing {
  struct Folder {
    size_t parent = 0;  // the root is its own parent
    std::string name;   // the root's: its whole path
    Identity identity;
  };
  struct File {
    size_t folder = 0;
    std::string name;
    Identity identity;
    int64_t length = 0;  // when listed
  };
  std::vector<Folder> folders;  // the root first, every folder after its parent
  std::vector<File> files;
  // Links and special files, which go as themselves with their folder.
  std::vector<File> others;
  std::vector<Skipped> skipped;
  // The root, opened when it was listed, and for a chosen folder the folder it is in.
  std::shared_ptr<const OpenFolder> root, rootParent;
  std::string rootName;  // in rootParent

  std::string pathOf(size_t folder) const;
  std::string pathOf(const File& file) const;
};

// The folder `name` of the open folder `parent`, while it is the folder `identity`; `path`
// names it.
FolderListing listFolder(std::shared_ptr<const OpenFolder> parent, const std::string& name,
                         const Identity& identity, const std::string& path);
// A chosen file, as a listing of its open folder with that one file in it.
FolderListing listFile(std::shared_ptr<const OpenFolder> folder, const Identity& folderIdentity,
                       const std::string& folderPath, const std::string& name,
                       const struct stat& info);

// Deletes a listed folder bottom-up, by descriptor, once its files are shredded: what goes is
// only what was listed and has nothing left to shred (links and special files as themselves,
// names of files that have other names). A file not shredded, anything that is not what was
// listed at its name (put in or replaced since) and other file systems stay, with the
// folders holding them. Answers each entry left and why; nothing when the folder is gone.
std::vector<Skipped> removeFolder(const FolderListing& listing);

// Opens the folders of a listing by descriptor, each from its parent's, and answers one only
// when it is the folder listed. Keeps the descriptors of the last folder's path open, so the
// files of one folder, and of the next folder down, cost no more opens.
class FolderChain {
 public:
  explicit FolderChain(const FolderListing& listing) : listing_(listing) {}
  ~FolderChain();
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;

  // The descriptor of folder `index` (owned by the chain, valid until the next open), or -1
  // with errno: ESTALE when another folder or a link stands at a name on the way.
  int open(size_t index);

 private:
  void closeFrom(size_t depth);

  const FolderListing& listing_;
  struct Opened {
    size_t folder;
    int fd;
  };
  std::vector<Opened> chain_;  // from the root down
};

}  // namespace corvelo::shred
