#pragma once
// Folders and files that are this user's alone: folders 0700, files 0600, whatever the umask.
// Every check and every mode change works on a descriptor opened without following a link at
// the name, so a link swapped in between the check and the change is never followed. Modes are
// only ever narrowed: a file the user made read-only stays read-only. Blocking calls: the app
// logic runs them off the UI thread.
#include <cstddef>
#include <string>
#include <vector>

namespace private_files {

inline constexpr unsigned kFolderMode = 0700;
inline constexpr unsigned kFileMode = 0600;
// The bound of a read when the caller names none: far above any file of ours.
inline constexpr std::size_t kDefaultReadBound = std::size_t{256} << 20;

// True when path is a folder itself (not a link to one), owned by this user, that neither its
// group nor others may write to.
bool isPrivateFolder(const std::string& path);

// Creates the folder with mode 0700 when it is missing (its parent must exist), then checks it
// with isPrivateFolder; group and others lose their rights on a folder that existed.
bool ensurePrivateFolder(const std::string& path);

// Creates the folder and any missing parents, each with mode 0700; a folder of this user that
// existed loses the rights of group and others. Answers 0, or the errno of the failure
// (ENOTDIR when something other than a folder stands at the path).
int makeFolders(const std::string& path);

// Opens a file for writing: created with `mode` when missing, never through a link at its
// name, only a regular file. An existing file keeps no more than `mode` allows. Returns the
// descriptor or -1 (errno set).
int openForWriting(const std::string& path, int extraFlags, unsigned mode);

// The file's whole contents replaced by text, through openForWriting. Answers whether all of
// it was written and the file closed (errno set when not).
bool writeWholeFile(const std::string& path, const std::string& text, unsigned mode);

// How a file is read by readRegularFile.
struct ReadLimits {
  // Past this many bytes the read stops and answers EFBIG (text then holds nothing).
  std::size_t maxBytes = kDefaultReadBound;
  // When true a link at the name itself is refused (ELOOP), as for files only we write.
  bool noFollow = false;
  // When true a longer file is not refused: its first maxBytes are read (a file's header).
  bool headOnly = false;
};

// Reads the regular file at path into `text`, never waiting on what else may stand there (a
// FIFO, a device) and never past a bound. Answers 0, or the errno of the failure: ENOENT or
// ENOTDIR when nothing is there, EISDIR for a folder, EINVAL for anything else that is no
// regular file, EFBIG when it holds more than the bound, ELOOP for a link where none is taken.
int readRegularFile(const std::string& path, std::string& text, const ReadLimits& limits = {});

// A line that names the path and why readRegularFile refused it, for logs and notices.
std::string describeReadFailure(const std::string& path, int error);

// Takes from a folder of this user every right but the owner's (0700 at most) and from a
// regular file of this user every right but the owner's reading and writing (0600 at most).
// Links and what others own stay as they are. Answers whether the mode changed.
bool narrow(const std::string& path);

// The object at path itself (a link included, never what it points to), held by a descriptor
// that takes no reads or writes; -1 when nothing is there. For narrowNode.
int openNode(const std::string& path);
// narrow on the object the descriptor holds, whatever stands at its name by now.
bool narrowNode(int nodeFd);

// narrow on the folder and everything below it, except the entries named in `skip` (names
// directly in `folder`, such as a file a browser fetches). A link is never followed, also
// when `folder` itself is one. Answers how many changed.
int narrowTree(const std::string& folder, const std::vector<std::string>& skip = {});

}  // namespace private_files
