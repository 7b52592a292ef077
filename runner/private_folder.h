#pragma once

#include <string>

// Folders that only this user may write to, for the host's lock, its record of started
// children, the logs and the environment scripts: a file there cannot be planted or swapped by
// another local user.
namespace private_folder {

// True when path is a folder itself (not a link to one), owned by this user, that neither its
// group nor others may write to.
bool isPrivate(const std::string& path);

// Creates the folder with mode 0700 when it is missing (its parent must exist), then checks it
// with isPrivate; a private folder of ours with another mode is given 0700.
bool ensure(const std::string& path);

// The user's own runtime folder: "corvelo" in XDG_RUNTIME_DIR when that is private, else
// "/tmp/corvelo-<uid>"; "" when neither passes.
std::string runtimeFolder();

// preferred when it is (or can be made) a private folder, else the folder named fallbackName in
// the runtime folder; "" when neither can be had.
std::string choose(const std::string& preferred, const std::string& fallbackName);

// Opens a file for writing in a private folder: created with mode when missing, never through
// a link at its name; an existing file is given that mode too. Returns the descriptor or -1
// (errno set).
int openForWriting(const std::string& path, int extraFlags, unsigned mode);

}  // namespace private_folder
