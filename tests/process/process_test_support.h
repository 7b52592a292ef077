#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace process_test {

// Places the stand-in child in folder under the given name (a symbolic link; the child picks
// its behaviour from that name) and returns its path.
std::filesystem::path placeChild(const std::filesystem::path& folder, const std::string& name);

// The lines of "record.txt" in folder, each split at tabs: working folder, "fds=N", argv...
std::vector<std::vector<std::string>> records(const std::filesystem::path& folder);

std::string readFile(const std::filesystem::path& path);

// Polls the condition every 5 ms for at most the limit; true once it holds.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Points the deployment file at the repository's own one.
void useRepositoryDeployment();

}  // namespace process_test
