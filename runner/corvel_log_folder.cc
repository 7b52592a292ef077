/*
 * Keeps a chosen log folder under one mutex; while none is chosen, each call asks
 * private_folder::choose for the default instead.
 */
#include "runner/corvel_log_folder.h"

#include <mutex>

#include "runner/private_folder.h"

namespace {

std::mutex folderMutex;
std::string& chosenFolder() {
  static std::string value;
  return value;
}

}  // namespace

std::string corvelLogFolder() {
  {
    std::lock_guard lock(folderMutex);
    if (!chosenFolder().empty()) return chosenFolder();
  }
  // The lock's scope has ended, so looking up the default never holds the mutex.
  return private_folder::choose("/tmp/corvel_logs", "logs");
}

void setCorvelLogFolder(const std::string& value) {
  std::lock_guard lock(folderMutex);
  chosenFolder() = value;
}
