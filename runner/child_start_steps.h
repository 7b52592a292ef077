#pragma once

#include <string>

// The preparations that the proxy core's and the media server's starts share. name is how the
// messages call the executable: "Proxy executable"/"proxy executable" or "DLNA executable".
namespace child_start_steps {

// Creates the log folder with its parents. Throws std::filesystem::filesystem_error.
void createLogFolder(const std::string& folder);

// Gives the file mode 0755 when the current user may not execute it, saying so.
void ensureExecutable(const std::string& path, const std::string& name,
                      const std::string& lowerName);

// Creates a missing working folder with its parents, saying so; goes on when that fails.
void ensureWorkingFolder(const std::string& folder);

// The 500 ms start check's wait, resumed after interruptions.
void waitForStartCheck();

}  // namespace child_start_steps
