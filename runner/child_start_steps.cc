/*
 * Start-up chores for a child process; only createLogFolder lets errors escape, the others report
 * to the console and carry on.
 */
#include "runner/child_start_steps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

namespace child_start_steps {

void createLogFolder(const std::string& folder) {
  if (!std::filesystem::exists(folder)) std::filesystem::create_directories(folder);
}

void ensureExecutable(const std::string& path, const std::string& name,
                      const std::string& lowerName) {
  // access tests with the real user id; on failure the mode is set to 0755 outright.
  if (access(path.c_str(), X_OK) == 0) return;
  std::cerr << name << " does not have execute permission: " << path << std::endl;
  if (chmod(path.c_str(), 0755) != 0) {
    std::cerr << "Failed to set execute permission on " << lowerName << ": " << std::strerror(errno)
              << std::endl;
  } else {
    std::cout << "Set execute permission on " << lowerName << std::endl;
  }
}

void ensureWorkingFolder(const std::string& folder) {
  std::error_code error;
  // The error_code overloads never throw; an exists check that errs counts as missing and leads to
  // creation.
  if (std::filesystem::exists(folder, error)) return;
  std::cerr << "Working directory does not exist: " << folder << std::endl;
  std::filesystem::create_directories(folder, error);
  if (!error) {
    std::cout << "Created working directory: " << folder << std::endl;
  } else {
    std::cerr << "Failed to create working directory: " << error.message() << std::endl;
  }
}

void waitForStartCheck() {
  // Half a second; after a signal, nanosleep resumes with the time left instead of ending early.
  timespec request{0, 500'000'000};
  timespec remaining{};
  while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

}  // namespace child_start_steps
