#include "runner/corvel_log_folder.h"

#include <mutex>

namespace {

std::mutex folderMutex;
std::string& folder() {
  static std::string value = "/tmp/corvel_logs";
  return value;
}

}  // namespace

std::string corvelLogFolder() {
  std::lock_guard lock(folderMutex);
  return folder();
}

void setCorvelLogFolder(const std::string& value) {
  std::lock_guard lock(folderMutex);
  folder() = value;
}
