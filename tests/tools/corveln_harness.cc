/*
 * Starts the built corveln for tests and lays out the files it reads. Both path helpers point into
 * the build tree. CorvelnRun's constructor calls start, which writes deployment.json, the two
 * action files and defCfg.conf into the temp folder, builds corveln's arguments, and launches it
 * as a ChildProcess whose output goes to corveln.out. When asked to wait, the constructor retries
 * on new ports if corveln exits because a port was taken, and throws if it never listens.
 */
#include "tests/tools/corveln_harness.h"

#include <sys/wait.h>

#include <stdexcept>

#include "tests/tools/start_token_maker.h"
#include "corvelo_build_paths.h"

namespace corvelo::testing {

std::string corveln_path() {
  return std::string(CORVELO_BIN_DIR) + "/plugins/corveln";
}

std::string geoip_path() {
  return std::string(CORVELO_BIN_DIR) + "/data/Resource/VererIvido.bundle/template/geoip.dat";
}

CorvelnRun::CorvelnRun(const TempDir& dir, const CorvelnSetup& setup, bool wait_until_listening) {
  // A port found free may be taken by a test running beside this one before corveln binds it;
  // corveln then exits with 5 and another pair of ports is tried.
  for (int attempt = 0;; ++attempt) {
    start(dir, setup);
    // Without waiting there is no retry: a port clash shows up only as a process that has already
    // ended.
    if (!wait_until_listening) return;
    if (wait_for_port(http_port, std::chrono::seconds(5)) &&
        wait_for_port(socks_port, std::chrono::seconds(5)))
      return;
    // The short wait gives a failed corveln time to exit, so its status can be read; a process
    // that is still running is not retried.
    auto status = process->wait_exit(std::chrono::milliseconds(500));
    // attempts 0, 1 and 2 may retry on exit status 5, so at most four starts are made; a fourth
    // failure, or any other exit, throws with corveln's output.
    if (attempt < 3 && status && WIFEXITED(*status) && WEXITSTATUS(*status) == 5) continue;
    throw std::runtime_error("corveln did not start listening: " + process->output());
  }
}

void CorvelnRun::start(const TempDir& dir, const CorvelnSetup& setup) {
  // Resetting first ends the previous attempt's process, since the ChildProcess kills it on
  // destruction, before its files and output are replaced; removing corveln.out keeps the old
  // attempt's lines out of output().
  process.reset();
  std::filesystem::remove(dir / "corveln.out");
  http_port = free_port();
  socks_port = free_port();
  while (socks_port == http_port) socks_port = free_port();
  // The token key written here is the one make_start_token uses below; corveln finds this file
  // through CORVELO_DEPLOYMENT.
  dir.write("deployment.json",
            std::string("{\n  \"startTokenKey\": \"") + kTestTokenKey + "\"\n}\n");
  dir.write("Default.acl", setup.default_acl);
  dir.write("System.acl", setup.system_acl);
  std::string cfg;
  cfg += "buffer-limit " + std::to_string(setup.buffer_limit_kib) + "\n";
  cfg += "keep-alive-timeout " + std::to_string(setup.keep_alive_timeout) + "\n";
  cfg += "enable-proxy-authentication-forwarding 0\n";
  cfg += "listen-address 127.0.0.1:" + std::to_string(http_port) + "\n";
  cfg += "socket-timeout " + std::to_string(setup.socket_timeout) + "\n";
  cfg += "toggle 1\n";
  cfg += std::string("global-mode ") + (setup.global_mode ? "1" : "0") + "\n";
  cfg += "confdir " + dir.path().string() + "\n";
  cfg += "mmdbpath " + geoip_path() + "\n";
  cfg += "logdir " + dir.path().string() + "\n";
  // Default.acl is listed before System.acl, the same order the app's own writer uses.
  cfg += "actionsfile " + (dir / "Default.acl").string() + "\n";
  cfg += "actionsfile " + (dir / "System.acl").string() + "\n";
  dir.write("defCfg.conf", cfg);

  args = {setup.program.empty() ? corveln_path() : setup.program, "--type", "2"};
  if (!setup.relay_host.empty())
    args.insert(args.end(),
                {"--host", setup.relay_host, "--host-port", std::to_string(setup.relay_port)});
  args.insert(args.end(),
              {"--local", "127.0.0.1", "--local-port", std::to_string(socks_port), "--httpcfgfile",
               (dir / "defCfg.conf").string(), "--http-port", std::to_string(http_port)});
  args.insert(args.end(), setup.extra_args.begin(), setup.extra_args.end());
  if (!setup.user_id.empty()) args.insert(args.end(), {"--userid", setup.user_id});
  // A set token is used as is, so an empty one leaves out --encode altogether; otherwise a fresh
  // token is made from the user id, the test key and the current time.
  const std::string token =
      setup.token ? *setup.token
                  : make_start_token(setup.user_id, kTestTokenKey, std::time(nullptr));
  if (!token.empty()) args.insert(args.end(), {"--encode", token});

  // The launcher goes in front, for example prlimit --nofile=1024:1024 -- corveln ..., while args
  // keeps only corveln's own arguments.
  std::vector<std::string> command = setup.launcher;
  command.insert(command.end(), args.begin(), args.end());
  process = std::make_unique<ChildProcess>(
      command,
      std::vector<std::pair<std::string, std::string>>{
          {"CORVELO_DEPLOYMENT", (dir / "deployment.json").string()}},
      dir / "corveln.out");
}

}  // namespace corvelo::testing
