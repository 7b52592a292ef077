#pragma once
// The app logic's side of common/private_files.h: the user's own data (notebooks, prompts,
// the proxy core's files) in folders 0700 and files 0600, with failures thrown as PathError.
// Blocking: run off the UI thread.

#include <filesystem>
#include <string>
#include <system_error>

#include "common/private_files.h"

namespace corvelo {

inline constexpr unsigned kPrivateFolderMode = private_files::kFolderMode;
inline constexpr unsigned kPrivateFileMode = private_files::kFileMode;

// What a failed operation was about, as the code that failed knows it: a message for the user
// is chosen by this, never by the words of the error's text.
enum class PathKind { folder, file };

class PathError : public std::filesystem::filesystem_error {
 public:
  PathError(PathKind kind, const std::string& what, const std::filesystem::path& path,
            std::error_code code)
      : std::filesystem::filesystem_error(what, path, code), kind_(kind) {}
  PathKind kind() const { return kind_; }

 private:
  PathKind kind_;
};

// Creates the folder and any missing parents, each with mode 0700; a folder of this user
// that existed loses the rights of group and others. Throws PathError (folder).
void makePrivateFolder(const std::filesystem::path& folder);

// Creates the file empty with mode 0600 when it does not exist; never follows a link at its
// name. Answers whether it made the file. Throws PathError (file).
bool createPrivateFile(const std::filesystem::path& file);

}  // namespace corvelo
