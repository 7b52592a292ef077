/*
 * Wraps the host method channel for the local proxy: it gathers user settings into a start record,
 * calls the host, and keeps the app-wide running flag, the desktop-kept state and the tray menu in
 * line with each answer. Calls the host makes arrive through handleHostCall and reach listeners
 * through the signals. Starts are counted in startsInFlight_, and checkToReconnect runs one stop,
 * rewrite and start loop at a time. Requests that arrive while a start or a loop is under way
 * share one Round, whose answer roundEnded hands to all of them; startEnded launches a pending
 * reconnect once the last start has finished.
 */
#include "lib/services/proxy_service.h"

#include <cstdint>
#include <stdexcept>

#include "lib/core/async/scheduler.h"
#include "lib/core/async/timer.h"
#include "lib/core/channel/async_method_channel.h"
#include "lib/core/channel/platform_exception.h"
#include "lib/core/deployment.h"
#include "lib/core/http/streaming_http_client.h"
#include "lib/core/json_depth.h"
#include "lib/core/log.h"
#include "lib/core/secret_store.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/proxy_http_client.h"
#include "lib/utils/server_core_manager.h"

#include <nlohmann/json.hpp>

namespace corvelo {

using embedding::EncodableMap;
using embedding::EncodableValue;

namespace {

// The answer as a map; a missing answer gives `ifMissing`, any other kind is a failure.
EncodableMap answerMap(const EncodableValue& answer, const std::string& method,
                       EncodableMap ifMissing) {
  // A handler that answered with nothing is not an error; the caller's fallback map stands in for
  // it.
  if (answer.isNull()) return ifMissing;
  if (const auto* map = answer.getIf<EncodableMap>()) return *map;
  throw std::runtime_error("the answer to " + method + " is not a map: " + toDebugString(answer));
}

bool answerBool(const EncodableValue& answer, const std::string& method, bool ifMissing) {
  if (answer.isNull()) return ifMissing;
  if (const bool* value = answer.getIf<bool>()) return *value;
  throw std::runtime_error("the answer to " + method + " is not a bool: " + toDebugString(answer));
}

bool flagIn(const EncodableMap& map, const char* key) {
  const EncodableValue* flag = map.find(key);
  // A missing key, a non-bool value and false all read as false.
  return flag && flag->getIf<bool>() && *flag->getIf<bool>();
}

bool successOf(const EncodableMap& map) {
  return flagIn(map, "success");
}

// The keys that startProxy sends only under a condition.
constexpr const char* kConditionalKeys[] = {"sharePort", "requireAuth", "shareUser", "sharePass",
                                            "pacFilePath"};

// Integers travel as the codec's 32-bit kind when they fit, as the toolkit's codec sends them.
EncodableValue intValue(int64_t value) {
  // Example: 2022 becomes an int32_t, while 5000000000 stays a 64-bit value.
  if (value >= INT32_MIN && value <= INT32_MAX) return EncodableValue(static_cast<int32_t>(value));
  return EncodableValue(value);
}

std::string messageOf(const PlatformException& e) {
  // Falls back to "Unknown error" both when the exception carries no message and when that message
  // is empty.
  return e.message() && !e.message()->empty() ? *e.message() : std::string("Unknown error");
}

// Built outside the coroutines: braced maps of string literals trip the compiler inside them.
EncodableMap failureMap() {
  return EncodableMap{{"success", false}};
}
EncodableMap failureMap(const std::string& error) {
  return EncodableMap{{"success", false}, {"error", error}};
}
EncodableMap configuredPortsMap(int64_t httpPort, int64_t socksPort) {
  return EncodableMap{{"httpPort", intValue(httpPort)}, {"socksPort", intValue(socksPort)}};
}
EncodableMap noDnsMap() {
  return EncodableMap{{"success", false}, {"dnsEntries", ""}};
}

EncodableMap channelErrorMap(const PlatformException& e) {
  return EncodableMap{{"success", false}, {"error", messageOf(e)}, {"code", e.code()}};
}

// What an answer of the host says of a desktop it could not put back; none when it says
// nothing of it.
std::optional<DesktopKept> keptDesktopOf(const EncodableMap& answer) {
  const EncodableValue* restored = answer.find("desktopRestored");
  // Only an explicit bool false means the desktop was not put back; a missing, non-bool or true
  // "desktopRestored" gives none.
  if (!restored || !restored->getIf<bool>() || *restored->getIf<bool>()) return std::nullopt;
  return DesktopKept{answer.stringAt("desktopFailure"), answer.stringAt("desktopTool")};
}

}  // namespace

// A function-local static, so resetForTesting can drop the instance and instance() builds a fresh
// one on its next call.
std::unique_ptr<ProxyService>& ProxyService::holder() {
  static std::unique_ptr<ProxyService> instance;
  return instance;
}

ProxyService& ProxyService::instance() {
  auto& slot = holder();
  if (!slot) slot.reset(new ProxyService());
  return *slot;
}

ProxyService::~ProxyService() {
  // The handler captures this, so it is cleared before the service goes away.
  if (channel_) channel_->setMethodCallHandler({});
}

void ProxyService::resetForTesting() {
  holder().reset();
}

void ProxyService::setMessenger(embedding::BinaryMessenger* messenger) {
  // The old channel's handler is detached before the channel is replaced; a null messenger leaves
  // no channel, so later calls throw from call().
  if (channel_) channel_->setMethodCallHandler({});
  messenger_ = messenger;
  channel_ = messenger ? std::make_shared<AsyncMethodChannel>(*messenger, kChannelName) : nullptr;
  if (channel_) {
    channel_->setMethodCallHandler(
        [this](embedding::MethodCall call) { return handleHostCall(std::move(call)); });
  }
}

Task<EncodableValue> ProxyService::handleHostCall(embedding::MethodCall call) {
  if (call.method == "desktopProxyRestored") {
    printLine("The desktop proxy settings are put back");
    // The host's word that it put the desktop back clears the kept state before listeners are
    // told.
    desktopKept_.reset();
    desktopRestored_.emit();
    co_return EncodableValue();
  }
  // Any method other than these two answers as not handled.
  if (call.method != "proxyCoreStopped") throw MissingPluginException(call.method, kChannelName);
  ProxyCoreStop stop;
  // Arguments that are not a map leave the stop with an empty reason and log file and no kept
  // desktop.
  if (const auto* map = call.arguments.getIf<EncodableMap>()) {
    stop.reason = map->stringAt("reason");
    stop.logFile = map->stringAt("logFile");
    stop.desktopKept = keptDesktopOf(*map);
  }
  // Overwritten even with none: the host's latest word on the desktop decides.
  desktopKept_ = stop.desktopKept;
  printLine("Proxy core stopped by itself (" + stop.reason + "), see " + stop.logFile);
  // Nothing listens any more: the AI chat and the tray must not count on the proxy.
  isRunning_ = false;
  rebuildTrayMenu();
  coreStopped_.emit(stop);
  co_return EncodableValue();
}

void ProxyService::setTrayMenuRebuilder(std::function<void()> rebuild) {
  rebuildTrayMenu_ = std::move(rebuild);
}

void ProxyService::setSharePasswordReader(std::function<Task<std::string>()> read) {
  readSharePassword_ = std::move(read);
}

void ProxyService::rebuildTrayMenu() {
  if (rebuildTrayMenu_) rebuildTrayMenu_();
}

Task<EncodableValue> ProxyService::call(std::string method, EncodableValue args) {
  auto channel = channel_;  // kept alive across the wait
  // Without a messenger the call fails the same way as a method the host does not handle.
  if (!channel) throw MissingPluginException(method, kChannelName);
  co_return co_await channel->invoke(std::move(method), std::move(args));
}

EncodableMap ProxyService::recordToMap(const proxy_core::ServerRecordMap& record) {
  EncodableMap map;
  for (const auto& [key, value] : record) map.set(key, value);
  return map;
}

Task<std::string> ProxyService::readStoredSharePassword() {
  SecretStore::Lookup found = co_await defaultSecretStore().lookup(kSharePasswordKey);
  // The secret store wins; any other status falls back to the plain setting, which gives "" when
  // absent.
  if (found.status == SecretStore::Status::Found) co_return found.secret;
  std::string legacy = co_await AppSetting::getUserStringConfig(kSharePasswordKey, "");
  co_return legacy;
}

Task<EncodableMap> ProxyService::startProxy(EncodableMap record) {
  // startProxy and connect differ only in whether the proxy-core files are written first.
  return countedStart(std::move(record), false);
}

Task<EncodableMap> ProxyService::connect(EncodableMap record) {
  return countedStart(std::move(record), true);
}

Task<EncodableMap> ProxyService::countedStart(EncodableMap record, bool writeFiles) {
  // Counted before the first await, so a checkToReconnect arriving during the file writes or the
  // settings reads queues a round instead of restarting now.
  ++startsInFlight_;
  EncodableMap answer;
  try {
    if (writeFiles) co_await ServerCoreManager::buildAllHttpConfig();
    answer = co_await startProxyOnce(std::move(record));
  } catch (...) {
    // The count also drops on failure; otherwise startsInFlight_ would stay above zero and later
    // reconnect requests would wait on a round nobody ends.
    startEnded();
    throw;
  }
  startEnded();
  co_return answer;
}

void ProxyService::startEnded() {
  // Acts only when the last start has ended, no reconnect loop runs (that loop takes up its own
  // requests) and a request is pending. Example: with two starts in flight and one request, the
  // first to end leaves the count at 1 and returns; the second goes on.
  if (--startsInFlight_ > 0 || reconnecting_ || !reconnectAgain_) return;
  // The start may have read the files before the change that asked for the reconnect.
  if (isRunning_) {
    // spawn runs the restart without waiting; that round's answer reaches the queued requests.
    spawn(checkToReconnect());
  } else {
    // With nothing running there is nothing to restart, so the waiters are given none.
    reconnectAgain_ = false;
    roundEnded(std::nullopt);
  }
}

Task<std::optional<EncodableMap>> ProxyService::nextRoundsAnswer() {
  // All requests before the round ends share this one Round; roundEnded clears nextRound_, so a
  // later request starts a new one.
  if (!nextRound_) nextRound_ = std::make_shared<Round>();
  std::shared_ptr<Round> round = nextRound_;
  co_await round->ended.wait();
  co_return round->answer;
}

void ProxyService::roundEnded(const std::optional<EncodableMap>& answer) {
  // Taking the pointer out first means a request made after this point joins a new round rather
  // than this finished one.
  std::shared_ptr<Round> round = std::move(nextRound_);
  if (!round) return;
  round->answer = answer;
  round->ended.set();  // its waiters go on from the loop, not from inside this round
}

Task<EncodableMap> ProxyService::startProxyOnce(EncodableMap record) {
  // 1. The settings, in their order; a failure here reaches the caller.
  bool usePac = co_await AppSetting::getUserBoolConfig("usePac", true);
  // The host gets usepac as 1 or 0, not as a bool.
  record.set("usepac", int32_t{usePac ? 1 : 0});
  std::string listenHost = co_await AppSetting::getUserStringConfig("listenHost", "127.0.0.1");
  record.set("listenHost", listenHost);
  int64_t httpPort = co_await AppSetting::getUserIntConfig("httpPort", 2022);
  record.set("httpPort", intValue(httpPort));
  int64_t socksPort = co_await AppSetting::getUserIntConfig("socksPort", 1088);
  record.set("socksPort", intValue(socksPort));
  bool sharing = co_await AppSetting::getUserBoolConfig("enableSharing", false);
  record.set("enableSharing", sharing);
  std::string shareHost;
  // With sharing off, shareHost is still sent, as "".
  if (sharing) shareHost = co_await AppSetting::getUserStringConfig("shareHost", "");
  record.set("shareHost", shareHost);
  // Keys that only hold under a condition never linger from an earlier start.
  for (const char* key : kConditionalKeys) record.erase(EncodableValue(key));
  if (sharing) {
    int64_t sharePort = co_await AppSetting::getUserIntConfig("sharePort", 8088);
    record.set("sharePort", intValue(sharePort));
    bool requireAuth = co_await AppSetting::getUserBoolConfig("requireAuth", false);
    record.set("requireAuth", requireAuth);
    if (requireAuth) {
      std::string shareUser = co_await AppSetting::getUserStringConfig("shareUser", "");
      record.set("shareUser", shareUser);
      std::string pass;
      // A wired reader takes precedence; otherwise the secret store, then the older plain setting.
      if (readSharePassword_) {
        pass = co_await readSharePassword_();
      } else {
        pass = co_await readStoredSharePassword();
      }
      record.set("sharePass", pass);
    }
  }
  std::string httpCfgPath = co_await ServerCoreManager::getHttpCfgPath();
  record.set("httpCfgPath", httpCfgPath);
  if (usePac) {
    // The PAC file is built for the HTTP port just read, so it matches the port sent in the
    // record.
    std::string pacFilePath = co_await ServerCoreManager::buildPacFile(httpPort);
    record.set("pacFilePath", pacFilePath);
  }
  const auto& access = ServerCoreManager::accountAccess();
  // With no account accessor or no user, userid is sent as null rather than left out.
  std::optional<std::string> user = access.userId ? access.userId() : std::nullopt;
  record.set("userid", user ? EncodableValue(*user) : EncodableValue());

  EncodableMap answer;
  try {
    EncodableValue reply = co_await call("startProxy", EncodableValue(std::move(record)));
    // A null answer counts as a failed start; a non-map answer throws and is caught below as a
    // std::exception.
    answer = answerMap(reply, "startProxy", failureMap());
  } catch (const PlatformException& e) {
    printLine("Failed to start proxy: " + messageOf(e));
    isRunning_ = false;
    // Channel failures come back as a map with success false, the message and the code, so callers
    // get one shape whether or not the call got through.
    co_return channelErrorMap(e);
  } catch (const std::exception& e) {
    printLine(std::string("Unexpected error starting proxy: ") + e.what());
    isRunning_ = false;
    co_return failureMap(e.what());
  }
  // Only a bool true "success" marks the proxy as running.
  isRunning_ = successOf(answer);
  // A running proxy has the desktop pointing at it again; a failed start may have left it.
  if (isRunning_) desktopKept_.reset();
  // Runs after the reset, so a kept desktop reported in the same answer wins.
  if (auto kept = keptDesktopOf(answer)) desktopKept_ = kept;
  rebuildTrayMenu();
  co_return answer;
}

Task<bool> ProxyService::stopProxy() {
  return stopWith(EncodableMap{});
}

Task<bool> ProxyService::stopProxyForExit() {
  // Differs from stopProxy only by the atExit flag sent to the host.
  return stopWith(EncodableMap{{"atExit", true}});
}

bool ProxyService::takeStopAnswer(const EncodableValue& answer, const std::string& method,
                                  bool ifMissing) {
  // A map: the proxy stopped (or not), and the desktop kept pointing at it.
  if (const auto* map = answer.getIf<EncodableMap>()) {
    // A map answer replaces the kept state outright: one without desktopRestored false clears it
    // even when the stop failed.
    desktopKept_ = keptDesktopOf(*map);
    return successOf(*map);
  }
  // A bool or null answer says nothing of the desktop, so only success clears the kept state; null
  // gives ifMissing.
  const bool done = answerBool(answer, method, ifMissing);
  if (done) desktopKept_.reset();
  return done;
}

Task<bool> ProxyService::stopWith(EncodableMap arguments) {
  EncodableValue answer;
  try {
    answer = co_await call("stopProxy", std::move(arguments));
  } catch (const PlatformException& e) {
    printLine("Failed to stop proxy: " + messageOf(e));
    co_return false;
  }
  bool stopped = takeStopAnswer(answer, "stopProxy", true);
  // The flag follows the stop's result, so a failed stop leaves the proxy counted as running.
  isRunning_ = !stopped;
  rebuildTrayMenu();
  co_return stopped;
}

Task<EncodableMap> ProxyService::getProxyStats() {
  EncodableValue answer;
  try {
    answer = co_await call("getProxyStats", EncodableValue());
  } catch (const PlatformException& e) {
    co_return channelErrorMap(e);
  }
  EncodableMap map = answerMap(answer, "getProxyStats", failureMap());
  // A successful stats answer shows the proxy runs; a failed one leaves the flag as it was.
  if (successOf(map)) isRunning_ = true;
  co_return map;
}

Task<EncodableMap> ProxyService::getNetworkStats() {
  EncodableValue answer;
  try {
    answer = co_await call("getNetworkStats", EncodableValue());
  } catch (const PlatformException& e) {
    co_return channelErrorMap(e);
  }
  co_return answerMap(answer, "getNetworkStats", failureMap());
}

Task<bool> ProxyService::checkResetProxyConfig() {
  int64_t httpPort = co_await AppSetting::getUserIntConfig("httpPort", 2022);
  int64_t socksPort = co_await AppSetting::getUserIntConfig("socksPort", 1088);
  EncodableValue answer;
  try {
    // The configured ports let the host recognise a proxy of ours that no record tells of.
    answer = co_await call("checkResetProxyConfig", configuredPortsMap(httpPort, socksPort));
  } catch (const PlatformException&) {
    // A channel failure counts as not put back and leaves the kept state untouched.
    co_return false;
  }
  // True only when the desktop holds the user's setting again (or nothing of ours was there).
  const bool knownKept = desktopKept_.has_value();
  // A null answer reads as not done here, unlike a stop.
  const bool done = takeStopAnswer(answer, "checkResetProxyConfig", false);
  if (const auto* map = answer.getIf<EncodableMap>(); map && flagIn(*map, "desktopRepaired"))
    desktopRepaired_.emit();
  // Fires only on the change from none to kept, so a reset that finds the same state again stays
  // quiet.
  if (desktopKept_ && !knownKept) desktopFoundKept_.emit(*desktopKept_);
  // Example: a true answer gives true; a map with success true but desktopRestored false gives
  // false.
  co_return done && !desktopKept_;
}

Task<EncodableMap> ProxyService::getDNSList() {
  EncodableValue answer;
  try {
    answer = co_await call("getDNSList", EncodableValue());
  } catch (const PlatformException& e) {
    EncodableMap map = channelErrorMap(e);
    // The error map gets an empty dnsEntries, so callers find the key whether or not the call got
    // through.
    map.set("dnsEntries", "");
    co_return map;
  }
  // A null answer becomes success false with an empty dnsEntries.
  co_return answerMap(answer, "getDNSList", noDnsMap());
}

Task<ShareServerStart> ProxyService::startShareServer(EncodableMap options) {
  EncodableValue answer;
  try {
    answer = co_await call("startDLNAServer", EncodableValue(std::move(options)));
  } catch (const PlatformException&) {
    // A channel failure gives the default start: not started, no reason, port 0.
    co_return ShareServerStart{};
  }
  ShareServerStart start;
  // A refusal that names a missing program, a taken port or a missing folder comes as a map.
  if (const auto* refusal = answer.getIf<EncodableMap>()) {
    start.started = successOf(*refusal);
    start.missingProgram = refusal->stringAt("missingProgram");
    start.searchedFolders = refusal->stringAt("searchedFolders");
    start.reason = refusal->stringAt("reason");
    start.folder = refusal->stringAt("sharePath");
    // Only a 32-bit port is taken; any other kind leaves 0.
    if (const auto* port = refusal->find("port"); port && port->is<int32_t>())
      start.port = *port->getIf<int32_t>();
    co_return start;
  }
  // A null answer counts as started, a plain false as not started.
  start.started = answerBool(answer, "startDLNAServer", true);
  co_return start;
}

Task<bool> ProxyService::stopShareServer() {
  EncodableValue answer;
  try {
    answer = co_await call("stopDLNAServer", EncodableValue());
  } catch (const PlatformException&) {
    co_return false;
  }
  // As with the start, a null answer counts as done.
  co_return answerBool(answer, "stopDLNAServer", true);
}

Task<EncodableMap> ProxyService::getShareServerStatus() {
  EncodableValue answer;
  try {
    answer = co_await call("getDLNAServerStatus", EncodableValue());
  } catch (const PlatformException&) {
    co_return failureMap();
  }
  co_return answerMap(answer, "getDLNAServerStatus", failureMap());
}

Task<std::string> ProxyService::getProxyIP() {
  std::string url =
      co_await AppSetting::getUserStringConfig("getipurlsimple", deploymentString("ipEchoUrl"));
  std::string ip;
  try {
    StreamingHttpClient client;
    client.setAdapter(std::make_shared<CorvelProxyAwareAdapter>());
    HttpResponse response = co_await client.get(url);
    nlohmann::json body = parseBoundedJson(response.body);
    // The body is parsed before the status is checked; only a 200 with a JSON object whose "ip" is
    // a string gives a result.
    if (response.status == 200 && body.is_object()) {
      auto it = body.find("ip");
      if (it != body.end() && it->is_string()) ip = it->get<std::string>();
    }
  } catch (const std::exception&) {
    // Any failure, in the request or in the parse, gives "" instead of reaching the caller.
    ip.clear();
  }
  co_return ip;
}

Task<proxy_core::ServerRecordMap> ProxyService::getCurrentServerConfig() {
  try {
    // A failure in either the write or the read is logged below and gives an empty record.
    co_await ServerCoreManager::buildAllHttpConfig();
    co_return co_await ServerCoreManager::getCurrentServer();
  } catch (const std::exception& e) {
    printLine(std::string("Error getting current server config: ") + e.what());
  }
  co_return proxy_core::ServerRecordMap{};
}

Task<std::optional<EncodableMap>> ProxyService::checkToReconnect() {
  // A request made while a start or a loop runs marks one more round and waits for that round's
  // answer.
  if (reconnecting_ || startsInFlight_ > 0) {
    reconnectAgain_ = true;
    co_return co_await nextRoundsAnswer();
  }
  // Nothing runs, so there is nothing to restart and no round is run.
  if (!isRunning_) co_return std::nullopt;
  // Set before the first await, so a request arriving during the stop is queued rather than
  // starting a second loop.
  reconnecting_ = true;
  std::optional<EncodableMap> answer;
  do {
    // Cleared at the top of each pass, so any requests made during this pass cause exactly one
    // more.
    reconnectAgain_ = false;
    try {
      // These go through the public paths, so startEnded sees reconnecting_ set and leaves queued
      // requests to this loop.
      co_await stopProxy();
      co_await sleep(std::chrono::milliseconds(500));
      co_await ServerCoreManager::buildAllHttpConfig();
      auto server = co_await ServerCoreManager::getCurrentServer();
      answer = co_await startProxy(recordToMap(server));
    } catch (const std::exception& e) {
      // The proxy was stopped and could not start again.
      printLine(std::string("Failed to reconnect: ") + e.what());
      // With isRunning_ false the loop ends after this pass, its answer being the failure.
      isRunning_ = false;
      rebuildTrayMenu();
      answer = failureMap(e.what());
    }
  } while (reconnectAgain_ && isRunning_);
  reconnecting_ = false;
  reconnectAgain_ = false;
  // Every request that joined before the loop ended gets the last pass's answer.
  roundEnded(answer);
  co_return answer;
}

}  // namespace corvelo
