/*
 * Reads the machine id from one file, off the caller's thread, and keeps the answer in the object
 * for later calls.
 */
#include "lib/utils/linux_device_info.h"

#include <fstream>
#include <sstream>

#include "lib/core/async/offload.h"

namespace corvelo {

LinuxDeviceInfo::LinuxDeviceInfo(std::filesystem::path machineIdFile)
    : machineIdFile_(std::move(machineIdFile)) {}

std::optional<std::string> LinuxDeviceInfo::readMachineId(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string id = text.str();
  const char* space = " \t\r\n\v\f";
  size_t first = id.find_first_not_of(space);
  // A file holding only white space gives "", while a file that cannot be opened or read gives
  // nothing.
  if (first == std::string::npos) return std::string();
  return id.substr(first, id.find_last_not_of(space) - first + 1);
}

Task<std::optional<std::string>> LinuxDeviceInfo::machineId() {
  if (!read_) {
    auto read = [file = machineIdFile_] { return readMachineId(file); };
    auto id = co_await offload(std::move(read));
    // Two first calls may both read; the answers are the same.
    machineId_ = std::move(id);
    // A missing id is cached too, so the file is not tried again.
    read_ = true;
  }
  co_return machineId_;
}

}  // namespace corvelo
