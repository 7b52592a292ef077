/*
 * Starts the local services on loopback, wires them together and describes them. The constructor
 * brings up the web services, account backend, AI providers and relays first, and the two
 * configuration hosts last, because the configuration they serve needs the others' addresses and
 * the relays' ports. deployment() lays those addresses over the shipped deployment values,
 * writeDeployment() writes them out whole, and services() lists every address for the console. The
 * destructor removes the written file.
 */
#include "tools/operator/local_operator.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include "corvelo_build_paths.h"

namespace corvelo::local_operator {
namespace {

using nlohmann::ordered_json;

// Ports in the order the services take them from the base.
enum PortOffset { kConfigPort, kBackupPort, kBackendPort, kAiPort, kWebPort, kFirstRelayPort };

// Lowercase hex of the MD5 digest, two digits per byte, so the 16-byte digest gives 32 characters;
// throws std::runtime_error if the digest call fails.
std::string md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 failed");
  std::string hex;
  char byte[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

// The UTC calendar day of `at` as eight digits, year then month then day; gmtime_r keeps it
// independent of the local time zone and of other threads.
std::string utcDate(std::chrono::system_clock::time_point at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &tm);
  return text;
}

// Parsing without exceptions sends a missing file, malformed JSON and a non-object into the same
// runtime_error naming the path; ordered_json keeps the file's key order for the written copy.
ordered_json readShipped() {
  std::ifstream in(CORVELO_SOURCE_DIR "/assets/deployment.json");
  ordered_json values = ordered_json::parse(in, nullptr, false);
  if (values.is_discarded() || !values.is_object())
    throw std::runtime_error(std::string("cannot read the shipped deployment file ") +
                             CORVELO_SOURCE_DIR "/assets/deployment.json");
  return values;
}

// Each provider API the stand-in speaks, with the name the answer gives it.
struct ProviderApi {
  const char* provider;
  const char* name;
};
// setUpAi gives each provider key its own script; the name is only worked into the default reply
// text.
constexpr ProviderApi kProviderApis[] = {{"openai", "OpenAI-compatible"},
                                         {"anthropic", "Anthropic Messages"},
                                         {"gemini", "Gemini"},
                                         {"dashscope", "DashScope"},
                                         {"workers", "Workers AI"}};

}  // namespace

// Compares the token with the digest of user, device and date, for now and for 24 hours earlier,
// so a token made just before UTC midnight still passes just after it.
bool relayTokenGood(const std::string& user, const std::string& device, const std::string& token) {
  auto now = std::chrono::system_clock::now();
  for (auto day : {now, now - std::chrono::hours(24)}) {
    if (md5Hex(user + device + utcDate(day)) == token) return true;
  }
  return false;
}

LocalOperator::LocalOperator(const OperatorOptions& options)
    : options_(options), shipped_(readShipped()) {
  // Ports follow the PortOffset order through portOf: with --port-base 20000 the configuration
  // host takes 20000, backup 20001, backend 20002, AI 20003, web 20004 and the relays 20005
  // onward; with no base every port asked for is 0.
  testing::WebServicesStandin::Options webOptions;
  webOptions.host = kWebAddress;
  webOptions.port = portOf(kWebPort);
  web_ = std::make_unique<testing::WebServicesStandin>(webOptions);
  web_->setLocation(kRelayAddress, {"Local stand-in", "Loopback", "Relay"});

  testing::BackendStandin::Options backendOptions;
  backendOptions.host = kOperatorAddress;
  backendOptions.port = portOf(kBackendPort);
  // An absent key gives an empty code.
  backendOptions.legacyVerificationCode = shipped_.value("legacyAuthVerifyCode", "");
  backend_ = std::make_unique<testing::BackendStandin>(backendOptions);
  // No mail leaves this machine: a new account is confirmed at once.
  backend_->setAutoConfirm(true);
  backend_->addUser(kDemoAccount.email, kDemoAccount.password);
  backend_->addLegacyUser(kLegacyDemoAccount.email, kLegacyDemoAccount.password);

  setUpAi();

  // Each relay's port is written back into its server entry, because the server list the
  // configuration hosts serve below is built from these entries; so the relays must start before
  // the hosts.
  servers_ = relayServers();
  for (size_t i = 0; i < servers_.size(); ++i) {
    relays_.push_back(std::make_unique<RelayProcess>(
        kRelayAddress, portOf(kFirstRelayPort + static_cast<int>(i)), kRelayAddress));
    servers_[i].port = relays_.back()->port();
  }

  config_ = std::make_unique<testing::ConfigHostStandin>(true, "", kOperatorAddress,
                                                         portOf(kConfigPort));
  backup_ = std::make_unique<testing::ConfigHostStandin>(true, "/new", kOperatorAddress,
                                                         portOf(kBackupPort));
  // Both hosts serve identical content, and both point clients at the primary host's base address.
  ContentAddresses addresses{config_->baseUrl(), web_->geoIpUrl(), web_->speedTestUrl(),
                             servers_};
  serveConfigHost(*config_, addresses);
  serveConfigHost(*backup_, addresses);
}

// The error_code overload keeps a never-written or already removed file from throwing here; the
// services then stop as the members are destroyed, in reverse declaration order.
LocalOperator::~LocalOperator() {
  std::error_code ignored;
  std::filesystem::remove(options_.deploymentFile, ignored);
}

void LocalOperator::setUpAi() {
  ai_ = std::make_unique<testing::AIProviderStandin>(portOf(kAiPort));
  std::string answer;
  // An empty answer file leaves `answer` empty, so the built-in reply is used just as without the
  // option.
  if (!options_.aiAnswerFile.empty()) {
    std::ifstream file(options_.aiAnswerFile, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + options_.aiAnswerFile.string());
    answer.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  for (const auto& api : kProviderApis) {
    testing::AIStandinScript script;
    script.texts = streamPieces(answer.empty() ? aiReply(api.name) : answer,
                                static_cast<size_t>(options_.aiPieceBytes));
    script.pieceGapMs = options_.aiPieceGapMs;  // by default slow enough to be seen streaming
    ai_->setScript(api.provider, std::move(script));
  }
  // Requests relayed for that host are answered with the openai script, and relayTokenGood decides
  // which relay tokens are accepted.
  ai_->mapRelayHost("openrouter.ai", "openai");
  ai_->setRelayTokenCheck(relayTokenGood);
}

void LocalOperator::serveConfigHost(testing::ConfigHostStandin& host,
                                    const ContentAddresses& addresses) {
  host.serveConfig(remoteConfiguration(addresses).dump());
  host.serveModels(modelList().dump());
  host.servePng();
  for (const auto& file : configHostFiles())
    host.answer(file.path, {200, file.body, file.contentType});
}

ordered_json LocalOperator::deployment() const {
  // Keys set below replace the shipped values; every other shipped key passes through unchanged
  // and in its shipped order.
  ordered_json d = shipped_;
  const std::string backend = backend_->baseUrl();
  d["netSrvDomains"] = kRelayDomain;
  // The operator's service domain goes direct in global mode; the web services' address is
  // the smart mode's head rule that goes through the relay.
  d["netDefSDKDomain"] = kOperatorAddress;
  d["netBaseRuleDomain"] = kOperatorAddress;
  d["netSystemHeadDomains"] = ordered_json::array({kWebAddress});
  d["netConfigBaseUrl"] = config_->baseUrl();
  d["netBackupConfigBaseUrl"] = backup_->baseUrl();
  d["netAuthApiBaseUrls"] = backend;
  // The domain probe asks https://<label>.<domain>, which this label turns into 127.0.0.1:443
  // rather than a name for the machine's resolver; the probe fails and keeps the one domain.
  d["netDomainProbeLabel"] = "127.0.0";
  d["netProbeCaFile"] = testing::ConfigHostStandin::certificateFile().string();
  // Both configuration hosts speak HTTPS with the stand-in's certificate, which the app then
  // trusts beside the system's.
  d["trustAnchorsFile"] = testing::ConfigHostStandin::certificateFile().string();
  d["authApiBaseUrl"] = backend;
  d["authEmailVerifyUrl"] = backend + "/auth/v1/verify";
  d["legacyAuthBaseUrl"] = backend_->legacyBaseUrl();
  d["deviceGeoIpUrl"] = web_->geoIpUrl();
  d["aiRelayBaseUrl"] = ai_->relayBase();
  d["ipEchoUrl"] = web_->ipEchoUrl();
  d["aiChatSiteUrl"] = config_->baseUrl();
  d["currencyApiBaseUrl"] = web_->baseUrl();
  d["speedTestUrl"] = web_->speedTestUrl();
  d["downloadBaseUrl"] = config_->baseUrl();
  d["iosStoreUrl"] = config_->baseUrl() + "/download/lumenolink.html";
  // The home page (the update's download address) and the terms and privacy pages.
  d["homePageUrl"] = config_->baseUrl() + "/";
  d["webSiteUrl"] = config_->baseUrl();
  return d;
}

// Writes to the name plus .tmp and renames that over the target, so a script polling for the file
// sees nothing or the whole document. The inner scope closes the stream before the rename, and a
// failed write throws before it, leaving the target untouched.
void LocalOperator::writeDeployment() const {
  const auto& file = options_.deploymentFile;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  auto temporary = file;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << deployment().dump(2) << "\n";
    if (!out) throw std::runtime_error("cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, file);
}

// One line per service, then one per relay with its SOCKS5 address and shared host name, then both
// demo accounts and the deployment file path.
std::vector<ServiceLine> LocalOperator::services() const {
  std::vector<ServiceLine> lines = {
      {"configuration host", config_->baseUrl()},
      {"backup configuration", backup_->baseUrl()},
      {"account backend", backend_->baseUrl()},
      {"legacy account server", backend_->legacyBaseUrl()},
      {"AI providers", ai_->baseUrl() + " (/openai/v1 /anthropic /gemini /dashscope /workers)"},
      {"AI relay", ai_->relayBase()},
      {"IP echo", web_->ipEchoUrl()},
      {"geo-IP", web_->geoIpUrl()},
      {"speed-test file", web_->speedTestUrl()},
      {"exchange rates", web_->baseUrl() + "/convert"},
  };
  for (const auto& server : servers_) {
    lines.push_back({"relay " + std::to_string(server.id),
                     std::string("socks5://") + kRelayAddress + ":" + std::to_string(server.port) +
                         " (named " + relayHostName() + ", " + server.nameEn + ")"});
  }
  lines.push_back({"demo account", std::string(kDemoAccount.email) + " " + kDemoAccount.password});
  lines.push_back({"legacy demo account",
                   std::string(kLegacyDemoAccount.email) + " " + kLegacyDemoAccount.password});
  lines.push_back({"deployment file", options_.deploymentFile.string()});
  return lines;
}

}  // namespace corvelo::local_operator
