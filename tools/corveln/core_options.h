#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corveln {

// The command line the host builds; every option takes one value and may come in any order.
struct CoreOptions {
  int type = 0;
  std::string host;
  int host_port = 0;
  std::string local = "127.0.0.1";
  int local_port = 0;
  bool pac = false;
  std::string http_cfg_file;
  int http_port = 0;
  std::string share_host;
  int share_port = 0;
  std::optional<std::string> share_user;
  std::optional<std::string> share_pass;
  std::string user_id;
  std::string encode;
};

// Throws std::invalid_argument naming the option that is unknown, lacks its value or holds
// a bad number. Values are never echoed, since one of them is a password.
CoreOptions parse_core_options(const std::vector<std::string>& args);

}  // namespace corveln
