/*
 * Runs the service's work as coroutines: start() spawns one configuration check and the two
 * probes, and a periodic timer repeats the configuration check. A check fetches the configuration
 * from the main host, or else the backup, and stores its pairs as settings. It then fetches the
 * model list from the same two bases when the version changed or no list is stored. Each failing
 * host is appended to failures_ as it fails; afterCheck turns them into problem_ and schedules a
 * retry with a doubling delay while no list is stored. The probes keep the current domain or auth
 * address when it still answers, and otherwise store the first candidate that does.
 */
#include "lib/services/background_service.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "lib/core/deployment.h"
#include "lib/core/http/http_client.h"
#include "lib/core/json_depth.h"
#include "lib/services/background/remote_config.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/encryption_util.h"
#include "lib/utils/proxy_core/proxy_core_defaults.h"
#include "lib/utils/proxy_core/text_split.h"
#include "lib/utils/server_core_manager.h"

namespace corvelo {

namespace bg = background;

namespace {

using Reason = BackgroundService::HostFailure::Reason;

// A configuration host that answered, but not with a configuration.
class FetchFailed : public std::runtime_error {
 public:
  // Carries the reason and HTTP status, so noteFailure records them instead of falling back to
  // Reason::invalid.
  FetchFailed(const std::string& message, Reason reason, int status = 0)
      : std::runtime_error(message), reason(reason), status(status) {}
  Reason reason;
  int status;
};

// Fallback for the defaultInitDisableModels setting, read by processModels. Each
// semicolon-separated id becomes a false setting when not yet set.
constexpr const char* kDefaultInitDisableModels =
    "UNA Cybertron 7B;phi-2;MISTRAL 7B AWQ;SQLCoder 7B;OpenChat 3.5;GEMMA 7B IT;QWen 1.5 7B;"
    "QWen Plus;Claude 3.5 Sonnet;LLAMA 3.3 70B;Gemini-2.0-flash-thinking";

struct Limits {
  Duration download = BackgroundService::kDownloadLimit;
  Duration probe = BackgroundService::kProbeLimit;
};
// A function-local static, so tests can shorten the limits and resetForTesting can restore them.
// download and probe read it at each request.
Limits& limits() {
  static Limits l;
  return l;
}

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  for (auto piece : proxy_core::splitAll(text, ";")) out.emplace_back(piece);
  return out;
}

// Outside the coroutines: braced lists of string literals trip the compiler inside them.
HttpHeaders pngProbeHeaders() {
  return HttpHeaders{{"Accept", "image/png"}};
}
HttpHeaders authProbeHeaders() {
  return HttpHeaders{{"Content-Type", "application/json"}};
}

// The host of a URL as the user would write it, with its port when it names one: two hosts
// asked on one machine stay apart.
std::string hostAndPort(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
  const size_t at = authority.rfind('@');
  return at == std::string::npos ? authority : authority.substr(at + 1);
}

std::string authUrlsDefault() {
  return deploymentString("netAuthApiBaseUrls");
}

// A whole-answer GET with the download time limit, following redirects.
Task<HttpResponse> download(std::string url) {
  HttpClient client;
  HttpRequest request;
  request.url = std::move(url);
  request.totalTimeout = limits().download;
  request.followRedirects = true;
  HttpResponse response = co_await client.send(std::move(request));
  co_return response;
}

// One probe GET within the probe limit. Certificates are checked against the system's store,
// or against the trust anchors the deployment names (the stand-in's own in tests).
Task<HttpResponse> probe(std::string url, HttpHeaders headers) {
  HttpClient client;
  HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.totalTimeout = limits().probe;
  std::string caFile = deploymentString("netProbeCaFile");
  if (!caFile.empty()) request.caFile = caFile;
  HttpResponse response = co_await client.send(std::move(request));
  co_return response;
}

// The same three cases for both probes: keep the current choice, store a new one, or store
// the first candidate when none answered.
Task<void> storeChoice(std::string key, std::optional<std::string> choice, std::string current,
                       std::vector<std::string> candidates) {
  if (choice) {
    // Example: if current "a" still answers, nothing is written. If "a" is dead and "b" answers,
    // "b" is written. If nothing answers, the first candidate is written even when it equals
    // current.
    if (*choice != current) co_await AppSetting::setUserStringConfig(key, *choice);
    co_return;
  }
  co_await AppSetting::setUserStringConfig(key, candidates.front());
}

}  // namespace

std::unique_ptr<BackgroundService>& BackgroundService::holder() {
  static std::unique_ptr<BackgroundService> instance;
  return instance;
}

BackgroundService& BackgroundService::instance() {
  auto& slot = holder();
  // Created on first use; resetForTesting destroys it, so the next call builds a fresh one. The
  // constructor is private, hence new rather than make_unique.
  if (!slot) slot.reset(new BackgroundService());
  return *slot;
}

void BackgroundService::resetForTesting() {
  holder().reset();
  limits() = Limits{};
}

void BackgroundService::setTimeLimitsForTesting(Duration download, Duration probe) {
  limits() = Limits{download, probe};
}

void BackgroundService::start() {
  // Calling start twice does nothing. The delay is cleared so that the first failure after a start
  // waits kFirstRetry.
  if (started_) return;
  retryDelay_ = Duration{0};
  problem_.reset();
  started_ = true;
  // Each task is wrapped in tracked, so busy() stays true until every one of them has ended.
  spawn(tracked(checkConfiguration()));
  spawn(tracked(checkAndGetBestAuthUrl()));
  spawn(tracked(checkAndGetBestServerDomain()));
  timer_ = Timer::periodic(kCheckPeriod, [this] { spawn(tracked(checkConfiguration())); });
}

void BackgroundService::stop() {
  if (!started_) return;
  // Work already spawned is not cancelled. When it ends, afterCheck sees started_ false and clears
  // the retry and the problem instead of scheduling another.
  timer_.cancel();
  timer_ = Timer();
  retry_.cancel();
  retry_ = Timer();
  problem_.reset();
  started_ = false;
}

void BackgroundService::afterCheck() {
  if (initialized_ || !started_) {
    retry_.cancel();
    retryDelay_ = Duration{0};
    problem_.reset();
    return;
  }
  // Delays run 5, 10, 20 … 1280 s; the next, 2560, is capped to kCheckPeriod (1800 s) for every
  // later failure.
  retryDelay_ = retryDelay_ == Duration{0} ? kFirstRetry : std::min(retryDelay_ * 2, kCheckPeriod);
  problem_ = ModelListProblem{failures_, steadyNow() + retryDelay_};
  // The retry goes through checkConfiguration, whose checking_ guard drops it if the periodic
  // check is still running.
  retry_ = Timer::oneShot(retryDelay_, [this] { spawn(tracked(checkConfiguration())); });
}

void BackgroundService::noteFailure(const std::string& url, Reason reason, int status) {
  // An empty url means the failure came before the host's address was built, such as a failed
  // settings read, so no host is named.
  if (url.empty()) return;
  failures_.push_back({hostAndPort(url), reason, status});
}

void BackgroundService::noteFailure(const std::string& url, const std::exception& error) {
  // Checked most specific first: a host that answered wrongly, then a transport error split into
  // timeout and unreachable. Anything else, such as a parse error or processConfig's
  // invalid_argument, is recorded as invalid.
  if (auto* answered = dynamic_cast<const FetchFailed*>(&error))
    return noteFailure(url, answered->reason, answered->status);
  if (auto* http = dynamic_cast<const HttpError*>(&error))
    return noteFailure(url, http->isTimeout() ? Reason::timedOut : Reason::unreachable);
  noteFailure(url, Reason::invalid);
}

Task<void> BackgroundService::tracked(Task<void> work) {
  // The count is lowered on both paths, so busy() falls even when the work throws; the exception
  // is then rethrown.
  ++running_;
  try {
    co_await work;
  } catch (...) {
    --running_;
    throw;
  }
  --running_;
}

Task<bool> BackgroundService::isModelsExist() {
  bool exists = co_await AppSetting::isConfigExist("keyDefaultModels");
  co_return exists;
}

Task<void> BackgroundService::checkConfiguration() {
  // A retry and the periodic check never run side by side.
  if (checking_) co_return;
  // Set before the first co_await, so a second call arriving while this one is suspended returns
  // at once.
  checking_ = true;
  failures_.clear();
  try {
    bool modelsExist = co_await isModelsExist();
    // Set from whether any list is stored, before downloading; finishInitialize raises it when the
    // list is current or newly stored.
    initialized_ = modelsExist;
    co_await doDownloadConfig(modelsExist);
  } catch (const std::exception&) {
    // The hosts' failures are noted as they happen; the next check tries again.
  }
  // Reached on every path, since every std::exception is caught above, so the guard is released
  // and afterCheck runs.
  checking_ = false;
  afterCheck();
}

Task<bool> BackgroundService::downloadConfigFrom(std::string url, bool modelsExist) {
  HttpResponse response = co_await download(std::move(url));
  if (response.status != 200)
    throw FetchFailed("Failed to load config: " + std::to_string(response.status), Reason::status,
                      response.status);
  nlohmann::json body = parseBoundedJson(response.body);
  if (body.is_discarded() || !body.is_object())
    throw FetchFailed("Invalid config data format", Reason::invalid);
  bool processed = co_await processConfig(std::move(body), modelsExist);
  if (!processed) throw FetchFailed("Invalid config data format", Reason::invalid);
  co_return true;
}

Task<void> BackgroundService::doDownloadConfig(bool modelsExist) {
  bool done = false;
  std::string url;
  try {
    std::string base = co_await AppSetting::getUserStringConfig(
        "defaultConfigBaseUrl", deploymentString("netConfigBaseUrl"));
    url = base + "/corvel/cfglinux.json";
    done = co_await downloadConfigFrom(url, modelsExist);
  } catch (const std::exception& e) {
    noteFailure(url, e);
    done = false;
  }
  // Model-list failures never reach here, because doDownloadModels catches them. The backup is
  // asked only when the main configuration itself failed.
  if (done) co_return;
  std::string backup = co_await AppSetting::getUserStringConfig(
      "backupConfigBaseUrl", deploymentString("netBackupConfigBaseUrl"));
  url = backup + "/corvel/cfglinux.json";
  try {
    co_await downloadConfigFrom(url, modelsExist);
  } catch (const std::exception& e) {
    noteFailure(url, e);
    throw;
  }
}

Task<bool> BackgroundService::processConfig(nlohmann::json map, bool modelsExist) {
  if (!bg::isAcceptedConfig(map)) co_return false;
  bg::ConfigPairs read = bg::configPairs(map);
  // One batch: a 100-pair configuration every half hour is one file write, or none when
  // nothing changed.
  co_await AppSetting::setUserStringConfigs(std::move(read.pairs));
  // The pairs read before the bad element are already stored. Throwing marks this host invalid, so
  // the backup configuration is tried, and no model list is fetched from this one.
  if (!read.error.empty()) throw std::invalid_argument(read.error);
  co_await doDownloadModels(modelsExist);
  co_return true;
}

Task<bool> BackgroundService::downloadModelsFrom(std::string url, int64_t version) {
  HttpResponse response = co_await download(url);
  if (response.status != 200) {
    // Unlike the configuration path, failures here are noted and reported as false rather than
    // thrown, so doDownloadModels moves on to the backup.
    noteFailure(url, Reason::status, response.status);
    co_return false;
  }
  nlohmann::ordered_json body = parseBoundedJson<nlohmann::ordered_json>(response.body);
  bool stored = false;
  if (!body.is_discarded()) stored = co_await processModels(std::move(body), version);
  // Unparsable JSON and a list that isAcceptedModels refuses are both recorded as invalid.
  if (!stored) noteFailure(url, Reason::invalid);
  co_return stored;
}

Task<void> BackgroundService::doDownloadModels(bool modelsExist) {
  int64_t current = co_await AppSetting::getUserIntConfig("keyCurrentModelsVersion", 0);
  int64_t published = co_await AppSetting::getUserIntConfig("modelsVersion", 0);
  // Example: stored 3 and announced 4 downloads; both 4 with no list stored also downloads; both 4
  // with a list stored only marks the service initialized. The announced value is the
  // modelsVersion setting, which the configuration pairs just written may have changed.
  if (current == published && modelsExist) {
    finishInitialize();
    co_return;
  }
  bool stored = false;
  std::string url;
  try {
    std::string base = co_await AppSetting::getUserStringConfig(
        "defaultConfigBaseUrl", deploymentString("netConfigBaseUrl"));
    url = base + "/corvel/models.json";
    stored = co_await downloadModelsFrom(url, published);
  } catch (const std::exception& e) {
    noteFailure(url, e);
    stored = false;
  }
  if (stored) {
    finishInitialize();
    co_return;
  }
  // Cleared so that a failure reading the backup setting names no host, rather than the main one
  // again.
  url.clear();
  try {
    std::string backup = co_await AppSetting::getUserStringConfig(
        "backupConfigBaseUrl", deploymentString("netBackupConfigBaseUrl"));
    url = backup + "/corvel/models.json";
    stored = co_await downloadModelsFrom(url, published);
  } catch (const std::exception& e) {
    noteFailure(url, e);
    stored = false;
  }
  // When both fail, initialized_ keeps the value checkConfiguration set: true if an older list is
  // stored, which also ends the retries.
  if (stored) finishInitialize();
}

Task<bool> BackgroundService::processModels(nlohmann::ordered_json map, int64_t version) {
  if (!bg::isAcceptedModels(map)) co_return false;
  std::string encrypted = EncryptionUtil::encryptAES(map["models"].dump());
  // The list is stored before its version, so if storing the list throws, the old version stays
  // and the next check downloads again.
  co_await AppSetting::setUserStringConfig("keyDefaultModels", encrypted);
  co_await AppSetting::setUserIntConfig("keyCurrentModelsVersion", version);
  std::string disabled = co_await AppSetting::getUserStringConfig("defaultInitDisableModels",
                                                                  kDefaultInitDisableModels);
  for (const std::string& id : bg::disabledModelIds(disabled)) {
    bool known = co_await AppSetting::isConfigExist(id);
    // Ids that already have a value keep it; only ids never set are stored as false.
    if (!known) co_await AppSetting::setUserBoolConfig(id, false);
  }
  co_return true;
}

Task<bool> BackgroundService::isGoodDomain(std::string domain) {
  std::string url =
      "https://" + deploymentString("netDomainProbeLabel") + "." + domain + "/images/cancel.png";
  try {
    HttpResponse answer = co_await probe(url, pngProbeHeaders());
    // A missing content-type header becomes an empty string, which fails the PNG test.
    co_return bg::isPngAnswer(answer.status, answer.headers.joined("content-type").value_or(""),
                              answer.body);
  } catch (const std::exception&) {
  }
  co_return false;
}

Task<void> BackgroundService::checkAndGetBestServerDomain() {
  try {
    std::string domains = co_await AppSetting::getUserStringConfig(
        "srvdomains", proxy_core::ProxyCoreDefaults::srvdomains());
    std::vector<std::string> candidates = splitList(domains);
    std::string current = co_await ServerCoreManager::getServerMainDomain();
    std::optional<std::string> choice;
    // An empty current value is not probed. The candidates are then tried in list order, and the
    // first that passes wins.
    if (!current.empty()) {
      bool good = co_await isGoodDomain(current);
      if (good) choice = current;
    }
    for (size_t i = 0; !choice && i < candidates.size(); ++i) {
      if (candidates[i].empty()) continue;
      bool good = co_await isGoodDomain(candidates[i]);
      if (good) choice = candidates[i];
    }
    co_await storeChoice("usedDomain", choice, current, candidates);
  } catch (const std::exception&) {
    // A probe that cannot run leaves the domain as it is.
  }
}

Task<bool> BackgroundService::isAliveAuthUrl(std::string baseUrl) {
  try {
    HttpResponse answer = co_await probe(baseUrl + "/api/check", authProbeHeaders());
    co_return bg::isAuthApiAlive(answer.status);
  } catch (const std::exception&) {
  }
  co_return false;
}

Task<void> BackgroundService::checkAndGetBestAuthUrl() {
  try {
    std::string list =
        co_await AppSetting::getUserStringConfig("authApiBaseUrlList", authUrlsDefault());
    std::vector<std::string> candidates = splitList(list);
    std::string current = co_await AppSetting::getUserStringConfig(
        "authApiBaseUrlMain", splitList(authUrlsDefault()).front());
    std::optional<std::string> choice;
    if (!current.empty()) {
      bool alive = co_await isAliveAuthUrl(current);
      if (alive) choice = current;
    }
    for (size_t i = 0; !choice && i < candidates.size(); ++i) {
      if (candidates[i].empty()) continue;
      bool alive = co_await isAliveAuthUrl(candidates[i]);
      if (alive) choice = candidates[i];
    }
    co_await storeChoice("authApiBaseUrlMain", choice, current, candidates);
  } catch (const std::exception&) {
    // As with the domain: the address stays as it is.
  }
}

}  // namespace corvelo
