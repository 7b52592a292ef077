#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvelo {

// What the app logic reads of the machine: its id and the distribution's names.
struct LinuxDeviceInfo {
  std::optional<std::string> machineId;     // "/etc/machine-id", trimmed; none when unreadable
  std::optional<std::string> prettyName;    // PRETTY_NAME of "/etc/os-release"
  std::optional<std::string> lsbDescription;  // DISTRIB_DESCRIPTION of "/etc/lsb-release"

  // The distribution's pretty name, else the LSB description, else "Linux".
  std::string osName() const;
};

struct LinuxDeviceInfoPaths {
  std::filesystem::path machineId = "/etc/machine-id";
  std::filesystem::path osRelease = "/etc/os-release";
  std::filesystem::path lsbRelease = "/etc/lsb-release";
};

// Blocking: reads three small files; run it off the UI thread.
LinuxDeviceInfo readLinuxDeviceInfo(const LinuxDeviceInfoPaths& paths = {});

// The value of KEY in an os-release style text (KEY=value, value optionally quoted).
std::optional<std::string> osReleaseValue(const std::string& text, const std::string& key);

}  // namespace corvelo
