#pragma once

#include <string>
#include <vector>

namespace corvelu {

struct MediaOptions {
  std::string device_name = "Corvelo Device";
  std::string share_path = "/tmp";
  int server_port = 8200;
  std::string device_id;
  bool language_cn = true;
};

// Throws std::invalid_argument on an unknown option, a missing value, a bad number, or a value
// holding a control character (it would add lines to the configuration file).
MediaOptions parse_media_options(const std::vector<std::string>& args);

}  // namespace corvelu
