#pragma once
// The device-information facility: what the app logic reads of the Linux system about itself.

#include <filesystem>
#include <optional>
#include <string>

#include "lib/core/async/task.h"

namespace corvelo {

class LinuxDeviceInfo {
 public:
  explicit LinuxDeviceInfo(std::filesystem::path machineIdFile = "/etc/machine-id");

  // The machine id, trimmed; nothing when the file cannot be read (an empty file gives "").
  // Read once, off the UI thread, then reused.
  Task<std::optional<std::string>> machineId();

  // The blocking read itself.
  static std::optional<std::string> readMachineId(const std::filesystem::path& file);

 private:
  std::filesystem::path machineIdFile_;
  bool read_ = false;
  std::optional<std::string> machineId_;
};

}  // namespace corvelo
