// corveln: the local proxy core. Serves an HTTP and a SOCKS5 proxy, routes each request by the
// rule lines of its action files straight out, through the SOCKS5 relay, or refuses it.
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/corveln/capacity.h"
#include "tools/corveln/core_config.h"
#include "tools/corveln/core_log.h"
#include "tools/corveln/core_options.h"
#include "tools/corveln/deployment_key.h"
#include "tools/corveln/geoip_database.h"
#include "tools/corveln/pipe_pool.h"
#include "tools/corveln/proxy_server.h"
#include "tools/corveln/rule_set.h"
#include "tools/corveln/session_common.h"
#include "tools/corveln/start_token.h"
#include "tools/corveln/worker_pool.h"

namespace {

// Distinct exit codes tell a launcher why startup failed; a normal stop returns 0.
constexpr int kExitUsage = 2;
constexpr int kExitToken = 3;
constexpr int kExitConfig = 4;
constexpr int kExitListen = 5;
// How old a start token may be; the host makes a new one for every start.
constexpr int kTokenMaxAgeSeconds = 300;

int fail(int code, const std::string& text) {
  std::cerr << "corveln: " << text << std::endl;
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corveln;
  // A write to a peer that has closed then fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  // A stop asked for while starting up waits for the handler below, so it still exits 0.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
  CoreOptions options;
  try {
    options = parse_core_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    return fail(kExitUsage, e.what());
  }

  try {
    std::error_code ec;
    // The key file is located from the executable's real path; argv[0] made absolute is used only
    // when /proc/self/exe can't be read.
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) executable = std::filesystem::absolute(argv[0]);
    const StartTokenKey key = load_start_token_key(deployment_file_path(executable));
    // The token is checked against the key, the user id and the current time with a 300-second age
    // limit; any failure throws and startup stops with kExitToken.
    verify_start_token(options.encode, key, options.user_id, std::time(nullptr),
                       kTokenMaxAgeSeconds);
  } catch (const std::exception& e) {
    return fail(kExitToken, std::string("refused to start: ") + e.what());
  }

  CoreConfig config;
  // Without a config file CoreConfig's defaults apply and no rule files are read.
  if (!options.http_cfg_file.empty()) {
    try {
      config = load_core_config(options.http_cfg_file);
    } catch (const std::exception& e) {
      return fail(kExitConfig, e.what());
    }
  }

  RuleSet rules;
  // Each rule file reports through log_line rather than stopping startup.
  for (const auto& file : config.actions_files)
    rules.add_file(file, [](const std::string& line) { log_line(line); });
  // Smart mode ends its rules with its own final rule; this covers a request no rule names.
  rules.set_default(config.global_mode ? RouteAction::Proxy : RouteAction::Direct);
  std::unique_ptr<GeoipDatabase> geoip;
  // A database that fails to load only disables GEOIP matching; the proxy still starts.
  if (!config.mmdb_path.empty()) {
    try {
      geoip = std::make_unique<GeoipDatabase>(config.mmdb_path);
      rules.set_geoip(geoip.get());
    } catch (const std::exception& e) {
      log_line(std::string(e.what()) + "; GEOIP rules will not match");
    }
  }
  if (!config.log_dir.empty() && !std::filesystem::is_directory(config.log_dir))
    log_line("log folder does not exist: " + config.log_dir.string());

  // Session count and pipe limits are sized from the buffer budget, the raised descriptor limit
  // and the user's pipe size.
  const Capacity capacity =
      plan_capacity(config.buffer_limit_kib, raise_descriptor_limit(), read_user_pipe_bytes());
  const std::size_t threads = usable_processors();
  SessionTable sessions(capacity.sessions, threads);
  PipePool::set_limits(capacity.max_pipes, capacity.max_pipe_bytes);
  ProxyContext ctx;
  ctx.rules = &rules;
  ctx.sessions = &sessions;
  ctx.relay = {options.host, static_cast<std::uint16_t>(options.host_port)};
  ctx.socket_timeout = std::chrono::seconds(config.socket_timeout_seconds);
  // At least one second, so a zero or negative setting can't end a connection at once between
  // requests.
  ctx.keep_alive_timeout = std::chrono::seconds(std::max(1, config.keep_alive_timeout_seconds));
  // The lesser of the socket timeout and 30 s: a 120 s socket timeout gives 30 s, a 10 s one gives
  // 10 s.
  ctx.connect_timeout = std::min(ctx.socket_timeout, std::chrono::seconds(30));
  // A request head likewise never gets longer than the socket timeout.
  ctx.head_timeout = std::min(ctx.socket_timeout, kMaxHeadTimeout);

  // The loops end before the table: their connections leave it as they are destroyed.
  WorkerPool pool(threads);
  ProxyServer server(pool, ctx);
  // The command-line port wins over the config file's listen port; 0 or less from both means no
  // HTTP listener.
  const int http_port = options.http_port > 0 ? options.http_port : config.listen_port;
  std::unique_ptr<ShareCredentials> share_credentials;
  std::string summary;
  try {
    if (http_port > 0) {
      // The port listen returns is the one the summary reports.
      auto port = server.listen(options.local, static_cast<std::uint16_t>(http_port), {"http"});
      summary += "http " + host_port(options.local, port);
    }
    if (options.local_port > 0) {
      auto port =
          server.listen(options.local, static_cast<std::uint16_t>(options.local_port), {"socks"});
      summary +=
          (summary.empty() ? "" : ", ") + std::string("socks ") + host_port(options.local, port);
    }
    // An HTTP or SOCKS listener is required; the share listener alone does not count.
    if (summary.empty()) return fail(kExitUsage, "no listener: give --http-port or --local-port");
    if (!options.share_host.empty()) {
      if (options.share_port <= 0) {
        log_line("share listener not started: no --share-port");
      } else {
        // Credentials are required when either user or password is non-empty; a missing half is
        // taken as empty.
        const bool with_login = (options.share_user && !options.share_user->empty()) ||
                                (options.share_pass && !options.share_pass->empty());
        if (with_login)
          share_credentials = std::make_unique<ShareCredentials>(options.share_user.value_or(""),
                                                                 options.share_pass.value_or(""));
        auto port =
            server.listen(options.share_host, static_cast<std::uint16_t>(options.share_port),
                          {"share", share_credentials.get(), true});
        summary += ", share " + host_port(options.share_host, port) +
                   (with_login ? " with credentials" : " without credentials");
      }
    }
  } catch (const std::exception& e) {
    return fail(kExitListen, e.what());
  }

  // Stop signals are handled on the first loop: the listeners close, then the pool stops.
  asio::signal_set signals(pool.first(), SIGTERM, SIGINT);
  signals.async_wait([&](const asio::error_code& ec, int) {
    if (ec) return;
    server.close();
    log_line("stopped");
    pool.stop();
  });
  sigprocmask(SIG_UNBLOCK, &stop_signals, nullptr);

  std::string relay = ctx.relay.configured()
                          ? host_port(ctx.relay.host, ctx.relay.port) + " (type " +
                                std::to_string(options.type) + ", spoken to as SOCKS5)"
                          : std::string("none");
  log_line("started: " + summary + "; relay " + relay + "; " + std::to_string(rules.size()) +
           " rules, " + (config.global_mode ? "global" : "smart") + " mode" +
           (options.pac ? ", PAC on" : "") + (geoip ? ", geo-IP database loaded" : "") + "; " +
           std::to_string(pool.size()) + " threads, up to " +
           std::to_string(capacity.sessions.max_sessions) + " connections");
  // Blocks until the signal handler stops the pool, then exits 0.
  pool.run();
  return 0;
}
