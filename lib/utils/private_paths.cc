/*
 * Wraps the error codes from private_files as PathError, tagging each failure with whether a
 * folder or a file was involved so callers can choose a message.
 */
#include "lib/utils/private_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace corvelo {

void makePrivateFolder(const std::filesystem::path& folder) {
  if (const int error = private_files::makeFolders(folder.string()); error != 0)
    throw PathError(PathKind::folder, "cannot create the folder", folder,
                    std::error_code(error, std::generic_category()));
}

bool createPrivateFile(const std::filesystem::path& file) {
  // O_EXCL turns an existing name into an EEXIST failure, so an existing file is reported rather
  // than opened or truncated.
  const int fd = private_files::openForWriting(file.string(), O_EXCL, kPrivateFileMode);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw PathError(PathKind::file, "cannot create the file", file,
                    std::error_code(errno, std::generic_category()));
  }
  ::close(fd);
  return true;
}

}  // namespace corvelo
