#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "tests/tools/child_process.h"

namespace corvelo::testing {

inline constexpr const char* kTestTokenKey = "00112233445566778899aabbccddeeff";

// Files and options for one run of the built corveln.
struct CorvelnSetup {
  std::string default_acl = "{+forward-rule}\nDOMAIN-SUFFIX,*,DIRECT\n";
  std::string system_acl = "{+forward-rule}\n";
  bool global_mode = true;
  int socket_timeout = 1200;
  int keep_alive_timeout = 600;
  long buffer_limit_kib = 524288;
  std::string relay_host;
  int relay_port = 0;
  std::string user_id = "0000";
  std::optional<std::string> token;  // replaces the valid token when set ("" drops it)
  std::vector<std::string> extra_args;
  // Runs corveln through this program and its arguments (prlimit, for one).
  std::vector<std::string> launcher;
  // Another build of corveln to run instead of this tree's (empty: this tree's).
  std::string program;
};

// Lays out defCfg.conf, the action files and a deployment file in a temp folder and starts
// plugins/corveln on free loopback ports; waits until both ports accept when asked to.
class CorvelnRun {
 public:
  CorvelnRun(const TempDir& dir, const CorvelnSetup& setup, bool wait_until_listening = true);

  int http_port = 0;
  int socks_port = 0;
  std::unique_ptr<ChildProcess> process;
  std::vector<std::string> args;

 private:
  void start(const TempDir& dir, const CorvelnSetup& setup);
};

std::string corveln_path();
std::string geoip_path();

}  // namespace corvelo::testing
