#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvelo {

// Blocking file access for secrets kept outside the secret store: run it off the UI thread.

// Writes `content` to `path` readable and writable by the owner alone: a temporary file made
// with mode 0600 in the same folder, flushed, then renamed over `path`, so a crash never
// leaves a half-written file and no other user can read it at any moment. Throws on failure.
void writePrivateFile(const std::filesystem::path& path, const std::string& content);

// The file's content; none when it does not exist. A file that others may read or write is
// not trusted with secrets: its mode is narrowed to 0600 before it is read.
std::optional<std::string> readPrivateFile(const std::filesystem::path& path);

// Removes the file; true when it is gone afterwards.
bool removePrivateFile(const std::filesystem::path& path);

}  // namespace corvelo
