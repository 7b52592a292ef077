/*
 * Reads the core's configuration text line by line into a CoreConfig. Each line that is not blank
 * and does not start with # is a key, whitespace, then a value; only known keys change a field and
 * the rest are skipped. Numbers must be whole and inside a per-key range, else a runtime_error
 * names the file, line and key. load_core_config reads the whole file and hands it to
 * parse_core_config, which resolves relative action files against confdir last, so the order of
 * those directives does not matter.
 */
#include "tools/corveln/core_config.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corveln {
namespace {

std::string trim(const std::string& s) {
  const char* ws = " \t\r";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// The whole value must be digits within [low, high]; "12x", an empty value and out-of-range values
// all throw.
long parse_long(const std::string& value, long low, long high, const std::string& where) {
  long v = 0;
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() || v < low ||
      v > high)
    throw std::runtime_error(where + ": bad number");
  return v;
}

}  // namespace

CoreConfig parse_core_config(const std::string& text, const std::string& file_name) {
  CoreConfig c;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    auto space = line.find_first_of(" \t");
    std::string key = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : trim(line.substr(space));
    const std::string where = file_name + ":" + std::to_string(number) + " " + key;
    if (key == "listen-address") {
      // The last colon splits host from port, so "[::1]:8080" gives host "[::1]", stripped of its
      // brackets below, and port 8080.
      auto colon = value.rfind(':');
      if (colon == std::string::npos) throw std::runtime_error(where + ": expected host:port");
      c.listen_host = value.substr(0, colon);
      if (c.listen_host.size() > 2 && c.listen_host.front() == '[' && c.listen_host.back() == ']')
        c.listen_host = c.listen_host.substr(1, c.listen_host.size() - 2);
      c.listen_port = static_cast<int>(parse_long(value.substr(colon + 1), 0, 65535, where));
    } else if (key == "actionsfile") {
      if (value.empty()) throw std::runtime_error(where + ": expected a file");
      c.actions_files.emplace_back(value);
    } else if (key == "global-mode") {
      // Only 0 or 1 is accepted; 1 turns global mode on.
      c.global_mode = parse_long(value, 0, 1, where) == 1;
    } else if (key == "mmdbpath") {
      c.mmdb_path = value;
    } else if (key == "logdir") {
      c.log_dir = value;
    } else if (key == "confdir") {
      c.conf_dir = value;
    } else if (key == "socket-timeout") {
      c.socket_timeout_seconds = static_cast<int>(parse_long(value, 1, 86400, where));
    } else if (key == "keep-alive-timeout") {
      c.keep_alive_timeout_seconds = static_cast<int>(parse_long(value, 0, 86400, where));
    } else if (key == "buffer-limit") {
      // At least 64 KiB and at most 64 GiB, counted in KiB.
      c.buffer_limit_kib = parse_long(value, 64, 64L * 1024 * 1024, where);
    }
  }
  // Relative action files are read from the configuration folder.
  for (auto& f : c.actions_files)
    if (f.is_relative() && !c.conf_dir.empty()) f = c.conf_dir / f;
  return c;
}

CoreConfig load_core_config(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read configuration file " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  return parse_core_config(text.str(), file.string());
}

}  // namespace corveln
