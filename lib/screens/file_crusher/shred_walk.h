#pragma once
// The shredder's view of the chosen folders: what they held when the run began, each folder
// and file known by its device and inode, so that whatever stands at a name later (a link
// swapped in for a folder, another file moved in) is told apart from what was chosen. Every
// folder is entered by descriptor from its parent's, never by path, so no link on the way is
// ever followed. Blocking: run it on a worker.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/screens/file_crusher/shred_reason.h"

namespace corvelo::shred {

enum class PathKind { Missing, RegularFile, Folder, Link, Other };

// What the path itself is, never following a link.
PathKind pathKind(const std::string& path);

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
  std::vector<Skipped> skipped;
  // A chosen file's folder is reached by its path as the dialog gave it, links on the way
  // included; a chosen folder must itself be no link.
  bool rootMayBeALink = false;

  std::string pathOf(size_t folder) const;
  std::string pathOf(const File& file) const;
};

FolderListing listFolder(const std::string& root);
// A chosen file, as a listing of its folder with that one file in it.
FolderListing listFile(const std::string& path);

// Deletes a listed folder with everything still in it, bottom-up, by descriptor: links and
// special files go as themselves, other file systems are not entered, and a folder that is
// not one of the listing's (swapped in since) is left and named. Answers the first entry that
// could not be removed and why, or nothing when the folder is gone.
std::optional<Skipped> removeFolder(const FolderListing& listing);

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
