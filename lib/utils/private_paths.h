#pragma once
// Folders and files of the user's own data (notebooks, prompts, the proxy core's files) are
// the user's alone: folders 0700 and files 0600, whatever the umask. Blocking: run off the UI
// thread.

#include <filesystem>
#include <string>
#include <vector>

namespace corvelo {

inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Creates the folder and any missing parents, each made with mode 0700, and gives the folder
// itself mode 0700 when it existed with more. Throws std::filesystem::filesystem_error.
void makePrivateFolder(const std::filesystem::path& folder);

// Creates the file empty with mode 0600 when it does not exist; never follows a link at its
// name. Answers whether it made the file. Throws std::filesystem::filesystem_error.
bool createPrivateFile(const std::filesystem::path& file);

// Narrows a folder of this user to 0700 and a regular file of this user to 0600 (other bits
// but read and write for the owner go). Links and what others own stay as they are.
// Answers whether the mode changed.
bool tightenPath(const std::filesystem::path& path);

// tightenPath on the folder and everything below it, except the entries named in `readable`
// (names directly in `folder`, such as a file a browser fetches). Answers how many changed.
int tightenTree(const std::filesystem::path& folder, const std::vector<std::string>& readable = {});

}  // namespace corvelo
