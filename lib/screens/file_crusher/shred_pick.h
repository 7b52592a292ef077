#pragma once
// What the user chose, as it stood when the dialog answered: every folder on the way down from
// the file system's root known by device and inode, the chosen entry's folder kept open, and a
// chosen folder listed there and then. A run shreds that and only that: a link or another
// folder put anywhere on the way since is refused, never followed. Blocking: take and check
// picks on a worker.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/screens/file_crusher/shred_reason.h"
#include "lib/screens/file_crusher/shred_walk.h"

namespace corvelo::shred {

struct Pick {
  std::string path;  // as the dialog gave it, for naming
  PathKind kind = PathKind::Missing;
  // From "/" down to the chosen entry's folder, as the path resolved when it was chosen.
  std::vector<std::pair<std::string, Identity>> way;
  std::shared_ptr<const OpenFolder> folder;  // the last of the way, open
  std::string name;                          // the chosen entry's, in that folder
  Identity identity;                         // the chosen entry's
  // A chosen folder's contents, or a chosen file as a listing of its folder with that file.
  std::shared_ptr<const FolderListing> listing;
  // Why it could not be looked at when chosen, named by the run.
  std::optional<Reason> fault;
};

std::vector<Pick> takePicks(const std::vector<std::string>& paths);

// Nothing while every folder of the way and the entry itself are still the ones chosen, found
// without following a link; else why not. A pick that is gone answers the reason "missing".
std::optional<Reason> checkWay(const Pick& pick);

}  // namespace corvelo::shred
