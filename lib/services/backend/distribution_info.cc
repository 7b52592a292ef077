/*
 * Reads the os-release and LSB release files, pulls one key from each with a KEY=value parser, and
 * offers a display name that prefers the os-release value. A missing or unreadable file simply
 * leaves its field empty.
 */
#include "lib/services/backend/distribution_info.h"

#include <fstream>
#include <sstream>

namespace corvelo {

namespace {

std::optional<std::string> readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

std::string DistributionInfo::osName() const {
  if (prettyName && !prettyName->empty()) return *prettyName;
  if (lsbDescription && !lsbDescription->empty()) return *lsbDescription;
  return "Linux";
}

std::optional<std::string> osReleaseValue(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line = trim(line);
    // Only lines that start with KEY= after trimming match, so PRETTY_NAME skips PRETTY_NAME_X=
    // and a commented #PRETTY_NAME= line; the first match wins.
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string v = line.substr(key.size() + 1);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      char q = v.front();
      std::string out;
      for (size_t i = 1; i + 1 < v.size(); ++i) {
        // Inside double quotes a backslash keeps the next character, so "a\"b" gives a"b;
        // single-quoted values are taken literally.
        if (q == '"' && v[i] == '\\' && i + 2 < v.size()) ++i;
        out += v[i];
      }
      return out;
    }
    return v;
  }
  return std::nullopt;
}

DistributionInfo readDistributionInfo(const DistributionInfoPaths& paths) {
  DistributionInfo info;
  if (auto os = readText(paths.osRelease)) info.prettyName = osReleaseValue(*os, "PRETTY_NAME");
  if (auto lsb = readText(paths.lsbRelease))
    info.lsbDescription = osReleaseValue(*lsb, "DISTRIB_DESCRIPTION");
  return info;
}

}  // namespace corvelo
