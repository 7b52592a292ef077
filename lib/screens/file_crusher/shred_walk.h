#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/screens/file_crusher/shred_reason.h"

namespace corvelo::shred {

enum class PathKind { Missing, RegularFile, Folder, Link, Other };

// What the path itself is, never following a link. Blocking: run it on a worker.
PathKind pathKind(const std::string& path);

// The regular files at any depth of a folder, in listing order. Links are not followed and
// folders of other file systems (mount points) are not entered; what is left out that way,
// special files and unreadable folders are named with the reason, since they are not shredded.
struct FolderListing {
  struct Skipped {
    std::string path;
    Reason reason;
  };
  std::vector<std::string> files;
  std::vector<Skipped> skipped;
};
FolderListing listFolder(const std::string& root);

// Deletes the folder with everything still in it, bottom-up, never following a link and never
// entering another file system. Answers the first entry that could not be removed and why, or
// nothing when the folder is gone.
std::optional<FolderListing::Skipped> removeFolder(const std::string& root);

}  // namespace corvelo::shred
