#pragma once

#include <string>
#include <vector>

namespace corvelo::shred {

enum class PathKind { Missing, RegularFile, Folder, Link, Other };

// What the path itself is, never following a link. Blocking: run it on a worker.
PathKind pathKind(const std::string& path);

// The regular files at any depth of a folder, in listing order. Links are not followed and
// folders of other file systems (mount points) are not entered; what is left out that way,
// special files and unreadable folders are counted, since the folder then cannot go.
struct FolderListing {
  std::vector<std::string> files;
  int leftOut = 0;
};
FolderListing listFolder(const std::string& root);

// Removes the links and the folders the shredding emptied, bottom-up, never following a link
// and never removing a file. True when the folder itself is gone.
bool removeEmptiedFolder(const std::string& root);

}  // namespace corvelo::shred
