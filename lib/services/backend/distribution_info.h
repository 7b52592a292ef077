#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvelo {

// The distribution's names as the Linux system gives them.
struct DistributionInfo {
  std::optional<std::string> prettyName;      // PRETTY_NAME of "/etc/os-release"
  std::optional<std::string> lsbDescription;  // DISTRIB_DESCRIPTION of "/etc/lsb-release"

  // The pretty name, else the LSB description, else "Linux".
  std::string osName() const;
};

struct DistributionInfoPaths {
  std::filesystem::path osRelease = "/etc/os-release";
  std::filesystem::path lsbRelease = "/etc/lsb-release";
};

// Blocking: reads two small files; run it off the UI thread.
DistributionInfo readDistributionInfo(const DistributionInfoPaths& paths = {});

// The value of KEY in an os-release style text (KEY=value, value optionally quoted).
std::optional<std::string> osReleaseValue(const std::string& text, const std::string& key);

}  // namespace corvelo
