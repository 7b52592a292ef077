/*
 * Runs a four-step connection diagnosis and keeps its state for a view. The steps are: an HTTP
 * lookup of the user's IP, a TCP check of the server list, a TCP check of the current server, and
 * a check that a plugin exists in the host folder. start() launches run(), which awaits the steps
 * in that order. Each step calls begin() to reset its row and finish() to store its result, and
 * both fire the changed callback. Injected Services supply the latency probe, host naming, host
 * folder and event log. A lifetime token checked after each await keeps a resumed step from
 * touching a destroyed object.
 */
#include "lib/screens/toolbox/diagnostics/diagnostic.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <map>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/async/offload.h"
#include "lib/core/async/timer.h"
#include "lib/core/deployment.h"
#include "lib/core/http/http_client.h"
#include "lib/core/json_depth.h"
#include "lib/core/log.h"
#include "lib/services/backend/secure_url.h"
#include "lib/services/readable_error.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/server_core_manager.h"
#include "lib/utils/standard_folders.h"

namespace corvelo {
namespace {

constexpr const char* kTexts = "network_acceleration.diagnostic.";

std::string text(const std::string& key, const std::map<std::string, std::string>& values = {}) {
  return fillPlaceholders(tr(std::string(kTexts) + key), values);
}

// Parses a whole string as a base-10 integer. Empty text, a non-numeric start, overflow or
// trailing characters give nullopt: "443" gives 443, but "443 " and "" give none.
std::optional<int64_t> decimal(const std::string& value) {
  int64_t number = 0;
  const char* end = value.data() + value.size();
  auto [stop, fault] = std::from_chars(value.data(), end, number);
  if (value.empty() || fault != std::errc() || stop != end) return std::nullopt;
  return number;
}

// Returns fallback only when the key is absent; a present but empty value is returned as it is.
std::string fieldOr(const Diagnostic::ServerRecordMap& record, const char* key,
                    const std::string& fallback) {
  auto it = record.find(key);
  return it == record.end() ? fallback : it->second;
}

// The kind of failure as the network step names it before the client's message.
const char* failureKind(HttpErrorKind kind) {
  // Resolve, Connect and Connection all read "Connection error"; any kind not in the map reads
  // "Request error".
  static const std::map<HttpErrorKind, const char*> names{
      {HttpErrorKind::ConnectTimeout, "Connection timeout"},
      {HttpErrorKind::ReceiveTimeout, "Receive timeout"},
      {HttpErrorKind::TotalTimeout, "Timeout"},
      {HttpErrorKind::Resolve, "Connection error"},
      {HttpErrorKind::Connect, "Connection error"},
      {HttpErrorKind::Connection, "Connection error"},
      {HttpErrorKind::Tls, "Bad certificate"},
      {HttpErrorKind::Cancelled, "Cancelled"}};
  auto found = names.find(kind);
  return found == names.end() ? "Request error" : found->second;
}

}  // namespace

Diagnostic::Services Diagnostic::Services::production(
    std::function<void(const std::string& event)> logEvent) {
  Services services;
  services.probe = gioLatencyProbe();
  // Rejects a record whose "suf" or "num" is missing or empty before asking for the SRV-based
  // domain. The throw surfaces at the caller's co_await and becomes that server's error message.
  services.hostOf = [](ServerRecordMap record) -> Task<std::string> {
    if (fieldOr(record, "suf", "").empty() || fieldOr(record, "num", "").empty())
      throw std::runtime_error("The server record has no host label");
    auto naming = ServerCoreManager::getServerDomainWithSrv(std::move(record));
    co_return co_await naming;
  };
  services.hostFolder = StandardFolders::executableFolder();
  services.logEvent = std::move(logEvent);
  return services;
}

Diagnostic::Diagnostic(Services services, std::function<void()> changed)
    : services_(std::move(services)), changed_(std::move(changed)) {}

// lifetime_ ends first so that steps resuming later see a dead token and return; then any request
// still in flight is cancelled.
Diagnostic::~Diagnostic() {
  lifetime_.end();
  cancel_.cancel();
}

void Diagnostic::notify() {
  if (changed_) changed_();
}

// A start while running is ignored. A fresh CancelToken per run replaces the previous run's token.
void Diagnostic::start() {
  if (state_.running) return;
  state_.started = true;
  cancel_ = CancelToken();
  spawn(run(cancel_));
}

// A row appears once the run has reached it: with currentStep 2, rows 0 to 2 are shown.
bool Diagnostic::rowShown(int index) const {
  return state_.started && state_.currentStep >= index;
}

// Only the current row of a running diagnosis shows as working, and only until its step is marked
// passed.
bool Diagnostic::rowWorking(int index) const {
  return state_.running && index == state_.currentStep && !state_.steps[index].passed;
}

bool Diagnostic::allPassed() const {
  return std::all_of(state_.steps.begin(), state_.steps.end(),
                     [](const Step& step) { return step.passed; });
}

void Diagnostic::begin(int index) {
  state_.currentStep = index;
  state_.steps[index] = Step{};
  notify();
}

void Diagnostic::finish(int index, bool passed, std::string message) {
  state_.steps[index] = Step{passed, std::move(message)};
  notify();
}

// Resets all steps and sets running before the first step, so the view shows a fresh run. A failed
// step does not stop the chain; only a destroyed object does, and then state is left untouched.
// running, done and the "diagnosis" event change only after all four steps have completed.
Task<void> Diagnostic::run(CancelToken cancel) {
  LifetimeToken alive = lifetime_.token();
  state_.currentStep = -1;
  state_.steps = {};
  state_.running = true;
  state_.done = false;
  notify();
  auto network = checkNetworkConnection(cancel);
  co_await network;
  if (!alive) co_return;
  auto service = checkServiceAvailability(cancel);
  co_await service;
  if (!alive) co_return;
  auto current = checkCurrentServerAvailability(cancel);
  co_await current;
  if (!alive) co_return;
  auto permission = checkSystemPermission();
  co_await permission;
  if (!alive) co_return;
  state_.running = false;
  state_.done = true;
  notify();
  if (services_.logEvent) services_.logEvent("diagnosis");
}

// Fetches the URL with browser-like headers and follows redirects. Any status outside 200 to 299
// fails with the status in its message. On success, a JSON object body yields its "ip" field (a
// string as is, any other value as its JSON text). A parsed body that is not an object is kept
// whole, and an object without "ip", or with a null one, leaves data empty. Thrown errors become a
// failure with status 0 and a message naming the URL's host.
Task<Diagnostic::HttpResult> Diagnostic::testHttpConnection(std::string url, CancelToken cancel) {
  std::string failure;
  try {
    HttpResult result;
    HttpClient client;
    HttpRequest request;
    request.url = url;
    request.connectTimeout = kHttpLimit;
    request.receiveTimeout = kHttpLimit;
    // Both limits only bound silences; a trickling answer ends here at the latest.
    request.totalTimeout = 2 * kHttpLimit;
    request.followRedirects = true;
    request.headers.add("User-Agent",
                        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36");
    request.headers.add("Accept", "text/html,application/xhtml+xml,application/xml");
    auto sending = client.send(std::move(request), cancel);
    HttpResponse response = co_await sending;
    result.statusCode = response.status;
    result.success = response.status >= 200 && response.status <= 299;
    if (!result.success) {
      result.error = "Bad response: HTTP status " + std::to_string(response.status);
      co_return result;
    }
    nlohmann::json body = parseBoundedJson(response.body);
    if (!body.is_object()) {
      result.data = response.body;
    } else if (auto ip = body.find("ip"); ip != body.end() && !ip->is_null()) {
      result.data = ip->is_string() ? ip->get<std::string>() : ip->dump();
    }
    co_return result;
  } catch (const HttpError& error) {
    // HTTP errors get their kind in front, e.g. "Connection timeout: " before the readable
    // message.
    failure = std::string(failureKind(error.kind())) + ": " + readableError(error, urlHost(url));
  } catch (const std::exception& error) {
    failure = readableError(error, urlHost(url));
  }
  co_return HttpResult{false, 0, std::nullopt, failure};
}

// The URL comes from the user setting "getipurldefault", with the deployment's geo-IP URL as
// default. On success the message shows the IP found, or "Unknown" when none came back. Every path
// that finds the object alive ends with the pause.
Task<void> Diagnostic::checkNetworkConnection(CancelToken cancel) {
  LifetimeToken alive = lifetime_.token();
  begin(kNetwork);
  try {
    auto reading =
        AppSetting::getUserStringConfig("getipurldefault", deploymentString("deviceGeoIpUrl"));
    std::string url = co_await reading;
    auto testing = testHttpConnection(url, cancel);
    HttpResult result = co_await testing;
    if (!alive) co_return;
    if (result.success) {
      finish(kNetwork, true, text("network_connected", {{"ip", result.data.value_or("Unknown")}}));
    } else {
      finish(kNetwork, false,
             text("network_connection_failed", {{"status", std::to_string(result.statusCode)},
                                                {"error", result.error.value_or("Unknown")}}));
    }
  } catch (const std::exception& error) {
    if (!alive) co_return;
    finish(kNetwork, false, text("network_connection_error", {{"error", readableError(error)}}));
  }
  co_await sleep(kPause);
}

// The port is the record's "port" field, or 443 when it is missing or not a number. Only a naming
// failure or a thrown probe error sets error. A probe that returns nothing gives success false
// with no error, which callers report as a plain connection failure.
Task<Diagnostic::ServerResult> Diagnostic::testServerConnection(ServerRecordMap server,
                                                                CancelToken cancel) {
  std::string failure;
  std::string host;
  try {
    ServerResult result;
    auto naming = services_.hostOf(server);
    host = co_await naming;
    int port = static_cast<int>(decimal(fieldOr(server, "port", "")).value_or(443));
    auto connecting = services_.probe->measure(host, port, kTcpLimit, cancel);
    std::optional<Duration> connected = co_await connecting;
    // The outcome decides, not the time: a connection that took under a millisecond (a
    // server next door) connected all the same.
    result.success = connected.has_value();
    if (connected) {
      result.responseTime = connected->count();
      printLine("TCP connection to " + host + ":" + std::to_string(port) +
                " successful, response time: " + std::to_string(result.responseTime) + " ms");
    }
    co_return result;
  } catch (const std::exception& error) {
    failure = readableError(error, host);
  }
  co_return ServerResult{false, 0, failure};
}

// A thrown list fetch becomes the step's error, and an empty list has its own message. Servers are
// tested one after another in ascending numeric "id" order; a missing or non-numeric id sorts as
// 0, and stable_sort keeps list order among equal ids. Testing stops once kEnoughServers have
// connected. Each tested server adds one line, and the lines are joined by newlines with none at
// the end.
Task<void> Diagnostic::checkServiceAvailability(CancelToken cancel) {
  LifetimeToken alive = lifetime_.token();
  begin(kService);
  std::vector<ServerRecordMap> servers;
  std::optional<std::string> listFailure;
  try {
    servers = co_await ServerCoreManager::getAllServersList();
  } catch (const std::exception& error) {
    listFailure = readableError(error);
  }
  if (!alive) co_return;
  if (listFailure) {
    finish(kService, false, text("service_error", {{"error", *listFailure}}));
  } else if (servers.empty()) {
    finish(kService, false, text("service_unavailable"));
  } else {
    auto idOf = [](const ServerRecordMap& record) {
      return decimal(fieldOr(record, "id", "")).value_or(0);
    };
    std::stable_sort(servers.begin(), servers.end(),
                     [&](const auto& a, const auto& b) { return idOf(a) < idOf(b); });
    std::vector<std::string> lines;
    bool allPassed = true;
    int connected = 0;
    for (const ServerRecordMap& server : servers) {
      if (connected >= kEnoughServers) {
        allPassed = true;
        break;
      }
      std::string name = fieldOr(server, "namecn", "Unknown");
      auto testing = testServerConnection(server, cancel);
      ServerResult result = co_await testing;
      if (!alive) co_return;
      if (result.error) {
        allPassed = false;
        lines.push_back(
            text("server_connection_error", {{"name", name}, {"error", *result.error}}));
      } else if (result.success) {
        lines.push_back(text("server_connected",
                             {{"name", name}, {"time", std::to_string(result.responseTime)}}));
        ++connected;
      } else {
        allPassed = false;
        lines.push_back(text("server_connection_failed", {{"name", name}}));
      }
    }
    std::string message;
    for (size_t i = 0; i < lines.size(); ++i) message += (i ? "\n" : "") + lines[i];
    finish(kService, allPassed, std::move(message));
  }
  co_await sleep(kPause);
}

// A failed lookup counts as an empty record, so both give the unavailable message. The server's
// "namecn" heads the connected and failed messages but not the error one.
Task<void> Diagnostic::checkCurrentServerAvailability(CancelToken cancel) {
  LifetimeToken alive = lifetime_.token();
  begin(kCurrentServer);
  ServerRecordMap server;
  try {
    server = co_await ServerCoreManager::getCurrentServer();
  } catch (const std::exception&) {
    server.clear();  // counts as no server
  }
  if (!alive) co_return;
  if (server.empty()) {
    finish(kCurrentServer, false, text("current_server_unavailable"));
  } else {
    std::string head = text("current_server", {{"name", fieldOr(server, "namecn", "Unknown")}});
    auto testing = testServerConnection(server, cancel);
    ServerResult result = co_await testing;
    if (!alive) co_return;
    if (result.error) {
      finish(kCurrentServer, false, text("current_server_error", {{"error", *result.error}}));
    } else if (result.success) {
      finish(kCurrentServer, true,
             head + " " +
                 text("current_server_connected", {{"time", std::to_string(result.responseTime)}}));
    } else {
      finish(kCurrentServer, false, head + " " + text("current_server_connection_failed"));
    }
  }
  co_await sleep(kPause);
}

// Passes when "corveln" exists under "plugins" in the host folder. The lookup runs through
// offload, and any filesystem error reads as absent because exists returns false when it sets the
// error code.
Task<void> Diagnostic::checkSystemPermission() {
  LifetimeToken alive = lifetime_.token();
  begin(kSystemPermission);
  std::filesystem::path core = services_.hostFolder / "plugins" / "corveln";
  auto looking = offload([core] {
    std::error_code ignored;
    return std::filesystem::exists(core, ignored);
  });
  bool present = co_await looking;
  if (!alive) co_return;
  finish(kSystemPermission, present,
         text(present ? "system_permission_granted" : "system_permission_denied"));
  co_await sleep(kPause);
}

}  // namespace corvelo
