#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corveln {

// The directives of "defCfg.conf" this core acts on; all others are read and ignored.
struct CoreConfig {
  std::string listen_host;  // from "listen-address host:port"
  int listen_port = 0;
  std::vector<std::filesystem::path> actions_files;  // in their order
  bool global_mode = true;
  std::filesystem::path mmdb_path;
  std::filesystem::path log_dir;
  std::filesystem::path conf_dir;
  int socket_timeout_seconds = 300;
  int keep_alive_timeout_seconds = 60;
  long buffer_limit_kib = 4096;
};

// Throws std::runtime_error naming the file and line of a directive with a bad value.
CoreConfig load_core_config(const std::filesystem::path& file);
CoreConfig parse_core_config(const std::string& text, const std::string& file_name);

}  // namespace corveln
