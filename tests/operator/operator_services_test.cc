// The built corvelo-operator as a program: its deployment file names loopback only, every
// service answers there in the formats the app reads, and a stop signal ends it whole.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "fixtures/config_host_standin.h"
#include "fixtures/httplib_build.h"
#include "fixtures/temp_dir.h"
#include "lib/services/backend/anon_key.h"
#include "lib/services/backend/daily_token.h"
#include "operator/operator_run.h"
#include "tests/tools/curl_fetch.h"

namespace corvelo {
namespace {

using nlohmann::json;
using testing::OperatorRun;

// Status 0 with empty body and type stands for a request that got no HTTP reply at all, as the
// stop test expects once nothing listens.
struct Answer {
  int status = 0;
  std::string body;
  std::string contentType;
};

// "http://host:port/path" into the origin and the path.
std::pair<std::string, std::string> splitUrl(const std::string& url) {
  size_t pathStart = url.find('/', url.find("://") + 3);
  if (pathStart == std::string::npos) return {url, "/"};
  return {url.substr(0, pathStart), url.substr(pathStart)};
}

Answer toAnswer(const httplib::Result& result) {
  // A refused connection or a timeout leaves the result empty and gives the default Answer.
  if (!result) return {};
  return {result->status, result->body, result->get_header_value("Content-Type")};
}

// A client for the origin; an HTTPS one checks the stand-in's certificate.
std::unique_ptr<httplib::Client> clientFor(const std::string& origin) {
  auto client = std::make_unique<httplib::Client>(origin);
  client->set_read_timeout(10);
  client->set_ca_cert_path(testing::ConfigHostStandin::certificateFile().string());
  client->enable_server_certificate_verification(true);
  return client;
}

Answer get(const std::string& url) {
  auto [origin, path] = splitUrl(url);
  auto client = clientFor(origin);
  return toAnswer(client->Get(path));
}

Answer post(const std::string& url, const std::string& body, const std::string& contentType,
            const httplib::Headers& headers = {}) {
  auto [origin, path] = splitUrl(url);
  auto client = clientFor(origin);
  return toAnswer(client->Post(path, headers, body, contentType));
}

// The text of a pair of the remote configuration.
std::string configValue(const json& config, const std::string& name) {
  // The configuration holds a "configs" array of name/value objects; string values come back
  // unquoted, others as their JSON text (a number 1 becomes "1"), and an unknown name gives "".
  for (const auto& pair : config["configs"])
    if (pair["name"] == name) return pair["value"].is_string() ? pair["value"].get<std::string>()
                                                               : pair["value"].dump();
  return "";
}

// The IPv4 address the machine's resolver gives a host name.
std::string resolved(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  // Asks for IPv4 only and uses just the first result; a failed lookup gives "", which then fails
  // the tests' equality checks.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return "";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
            sizeof text);
  freeaddrinfo(found);
  return text;
}

bool isLoopbackUrl(const std::string& url) {
  // Only http or https on a 127.x.x.x literal, with optional port and path, passes; a name such as
  // localhost does not.
  static const std::regex loopback(R"(^https?://127\.\d+\.\d+\.\d+(:\d+)?(/.*)?$)");
  return std::regex_match(url, loopback);
}

class OperatorServicesTest : public ::testing::Test {
 protected:
  json fetchJson(const std::string& url) {
    Answer a = get(url);
    // A non-200 status is recorded but parsing still goes on; with exceptions off, a bad body
    // gives a discarded value, so later checks fail rather than the test aborting.
    EXPECT_EQ(a.status, 200) << url;
    return json::parse(a.body, nullptr, false);
  }
  json config() { return fetchJson(run.value("netConfigBaseUrl") + "/corvel/cfglinux.json"); }
  // The value printed on the program's line for a service.
  std::string printed(const std::string& name) {
    std::smatch m;
    std::string out = run.output();
    // Anchoring at the start of a line keeps "demo account" from matching the "legacy demo
    // account" line; group 2 is the rest of that line after the spaces.
    std::regex line("(^|\n)" + name + " +([^\n]*)");
    return std::regex_search(out, m, line) ? m[2].str() : "";
  }
  httplib::Headers apiKey() {
    // The key sent as the apikey header is decoded from the two deployment values, the scrambled
    // one and its text.
    return {{"apikey", decryptAnonKey(run.value("authAnonKeyScrambled"),
                                      run.value("authAnonKeyText"))}};
  }

  // gtest builds a new fixture for every test, so each test has its own operator, ports and
  // temporary folder.
  OperatorRun run;
};

TEST_F(OperatorServicesTest, TheDeploymentNamesOnlyLoopbackAndEveryKeyTheAppReads) {
  const char* keys[] = {
      "startTokenKey",        "netSrvDomains",       "netDefSDKDomain",
      "netBaseRuleDomain",    "netSystemHeadDomains", "netConfigBaseUrl",
      "netBackupConfigBaseUrl", "netAuthApiBaseUrls", "netDomainProbeLabel",
      "netProbeCaFile",       "trustAnchorsFile",    "authApiBaseUrl",      "authEmailVerifyUrl",
      "authAnonKeyScrambled", "authAnonKeyText",     "authNoUserId",
      "legacyAuthBaseUrl",    "legacyAuthVerifyCode", "deviceGeoIpUrl",
      "modelListKeyText",     "aiRelayBaseUrl",      "ipEchoUrl",
      "aiChatSiteUrl",        "aiCloudflareAccountId", "currencyApiBaseUrl",
      "homePageUrl",          "webSiteUrl"};
  // Every key in this list must be present in the deployment, whatever its value.
  for (const char* key : keys) EXPECT_TRUE(run.deployment().contains(key)) << key;

  // Each string value, and each item of an array value, that starts with "http" must be a loopback
  // URL; an array item that is not a string makes get<std::string> throw.
  for (const auto& [key, value] : run.deployment().items()) {
    std::vector<std::string> texts;
    if (value.is_string()) texts.push_back(value.get<std::string>());
    if (value.is_array())
      for (const auto& item : value) texts.push_back(item.get<std::string>());
    for (const auto& text : texts) {
      if (text.rfind("http", 0) == 0) {
        EXPECT_TRUE(isLoopbackUrl(text)) << key << ": " << text;
      }
    }
  }
  // Each head domain must resolve to its own text, so these are expected to be IPv4 address
  // literals.
  for (const auto& domain : run.deployment()["netSystemHeadDomains"])
    EXPECT_EQ(resolved(domain), domain.get<std::string>());
  // The host names the app forms stay out of the machine's name service.
  EXPECT_EQ(resolved(run.value("netDomainProbeLabel") + "." + run.value("netSrvDomains")),
            "127.0.0.1");
  EXPECT_TRUE(std::filesystem::exists(run.value("netProbeCaFile")));
  EXPECT_TRUE(std::filesystem::exists(run.value("trustAnchorsFile")));
  // Both configuration bases must be https, so fetching them goes through the certificate check
  // set up in clientFor.
  EXPECT_EQ(run.value("netConfigBaseUrl").rfind("https://", 0), 0u);
  EXPECT_EQ(run.value("netBackupConfigBaseUrl").rfind("https://", 0), 0u);
}

TEST_F(OperatorServicesTest, BothConfigurationHostsServeWhatTheAppFetches) {
  // The primary and the backup host must serve the same files in the same formats.
  for (const std::string& base : {run.value("netConfigBaseUrl"), run.value("netBackupConfigBaseUrl")}) {
    SCOPED_TRACE(base);
    json cfg = fetchJson(base + "/corvel/cfglinux.json");
    ASSERT_TRUE(cfg.is_object());
    EXPECT_EQ(cfg["status"], 1);
    EXPECT_EQ(configValue(cfg, "srvdomains"), run.value("netSrvDomains"));
    EXPECT_FALSE(configValue(cfg, "corvelsrvlists").empty());
    EXPECT_EQ(configValue(cfg, "modelsVersion"), "1");

    json models = fetchJson(base + "/corvel/models.json");
    ASSERT_TRUE(models.is_object());
    EXPECT_EQ(models["status"], 1);
    std::set<std::string> types;
    for (const auto& m : models["models"]) {
      types.insert(m["type"].get<std::string>());
      EXPECT_EQ(m["apiKey"], "key") << "delivered models go through the relay";
    }
    // The set must be exactly these seven types, no more and no fewer, whatever their order or
    // repeats in the list.
    EXPECT_EQ(types, (std::set<std::string>{"ModelType.openai", "ModelType.claude",
                                            "ModelType.qwen", "ModelType.gemini",
                                            "ModelType.cloudflare", "ModelType.deepseek",
                                            "ModelType.openrouter"}));

    for (const char* path : {"/corvel/help/qalinux_en.txt", "/corvel/help/qalinux_cn.txt",
                             "/corvel/help/alert.txt", "/corvel/help/iosback.txt",
                             "/corvel/help/ioscn.html"}) {
      Answer a = get(base + path);
      EXPECT_EQ(a.status, 200) << path;
      EXPECT_FALSE(a.body.empty()) << path;
    }
    Answer png = get(base + "/images/cancel.png");
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.contentType, "image/png");
    // The body must begin with the eight-byte PNG signature, so the image bytes are served
    // unaltered.
    EXPECT_EQ(png.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
  }
  json cfg = config();
  // URLs that the configuration itself hands out must also be loopback and answer 200; these are
  // read from the primary host only.
  for (const char* key : {"windows_down_url", "android_down_url", "macos_down_url",
                          "ios_share_servers", "homePageUrl"}) {
    std::string url = configValue(cfg, key);
    EXPECT_TRUE(isLoopbackUrl(url)) << key << ": " << url;
    EXPECT_EQ(get(url).status, 200) << key;
  }
}

TEST_F(OperatorServicesTest, AccountServicesSignInTheDemoAccountsAndSignUp) {
  std::smatch demo;
  std::string demoLine = printed("demo account");
  // The printed line must be an address containing '@', one space, then the password; groups 1 and
  // 2 hold them.
  ASSERT_TRUE(std::regex_match(demoLine, demo, std::regex(R"((\S+@\S+) (\S+))"))) << run.output();
  const std::string backend = run.value("authApiBaseUrl");
  EXPECT_EQ(get(backend + "/api/check").status, 200);

  // Password sign-in to the demo account must return a body with an access_token.
  Answer signIn = post(backend + "/auth/v1/token?grant_type=password",
                       json{{"email", demo[1].str()}, {"password", demo[2].str()}}.dump(),
                       "application/json", apiKey());
  EXPECT_EQ(signIn.status, 200) << signIn.body;
  EXPECT_TRUE(json::parse(signIn.body).contains("access_token"));

  Answer signUp = post(backend + "/auth/v1/signup",
                       json{{"email", "new@corvelo.test"}, {"password", "new-password"}}.dump(),
                       "application/json", apiKey());
  EXPECT_EQ(signUp.status, 200) << signUp.body;
  EXPECT_TRUE(json::parse(signUp.body).contains("access_token")) << "confirmed at once";

  Answer reset = post(backend + "/auth/v1/recover", json{{"email", demo[1].str()}}.dump(),
                      "application/json", apiKey());
  EXPECT_EQ(reset.status, 200) << reset.body;

  std::smatch legacy;
  std::string legacyLine = printed("legacy demo account");
  ASSERT_TRUE(std::regex_match(legacyLine, legacy, std::regex(R"((\S+@\S+) (\S+))")));
  const std::string legacyUrl = run.value("legacyAuthBaseUrl") + "/sdk/index2.php";
  // The legacy endpoint takes form fields and answers with JSON; "type" 1 for the check and "ret"
  // 1 for forgotpwd are the values the test expects.
  Answer check = post(legacyUrl,
                      "name=check_and_update_user&email=" + legacy[1].str() +
                          "&passwd=" + legacy[2].str(),
                      "application/x-www-form-urlencoded");
  EXPECT_EQ(json::parse(check.body, nullptr, false)["type"], 1) << check.body;
  Answer forgot = post(legacyUrl,
                       "name=forgotpwd&mail=" + legacy[1].str() + "&newpassword=ABCDEF&vercode=" +
                           run.value("legacyAuthVerifyCode"),
                       "application/x-www-form-urlencoded");
  EXPECT_EQ(json::parse(forgot.body, nullptr, false)["ret"], 1) << forgot.body;
}

TEST_F(OperatorServicesTest, WebServicesAnswer) {
  // The test reaches the operator over loopback, so the echo must report 127.0.0.1.
  EXPECT_EQ(fetchJson(run.value("ipEchoUrl"))["ip"], "127.0.0.1");
  json geo = fetchJson(run.value("deviceGeoIpUrl"));
  EXPECT_EQ(geo["ip"], "127.0.0.1");
  EXPECT_TRUE(geo["country"].is_string());
  json cfg = config();
  EXPECT_EQ(configValue(cfg, "getipurldefault"), run.value("deviceGeoIpUrl"));

  json rate = fetchJson(run.value("currencyApiBaseUrl") + "/convert?from=USD&to=CNY&amount=100.0");
  EXPECT_EQ(rate["success"], true);
  // Converting 100 USD must give 720.0, that is a fixed rate of 7.2, within 1e-9.
  EXPECT_NEAR(rate["result"].get<double>(), 720.0, 1e-9);
  // An unknown target currency answers with success false instead of a rate.
  EXPECT_EQ(fetchJson(run.value("currencyApiBaseUrl") + "/convert?from=USD&to=XYZ&amount=1")
                ["success"],
            false);
  EXPECT_FALSE(configValue(cfg, "currencyApiKey").empty());

  // The speed test reads the whole file, whose length it is told first.
  auto [origin, path] = splitUrl(configValue(cfg, "speedTestUrl"));
  // A plain client with a 30 s timeout, because 100 × 1024 × 1024 = 104857600 bytes are counted as
  // they arrive and never stored.
  httplib::Client client(origin);
  client.set_read_timeout(30);
  size_t received = 0;
  std::string length;
  auto result = client.Get(
      path,
      [&](const httplib::Response& r) {
        // The response handler only records the announced length; returning true lets the body go
        // on to the counting receiver.
        length = r.get_header_value("Content-Length");
        return true;
      },
      [&](const char*, size_t n) {
        received += n;
        return true;
      });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  // The header must announce 104857600 bytes, and exactly that many must arrive.
  EXPECT_EQ(length, std::to_string(100 * 1024 * 1024));
  EXPECT_EQ(received, 100u * 1024 * 1024);
}

TEST_F(OperatorServicesTest, TheAiRelayStreamsTheStandInAnswerForEveryModel) {
  json models = fetchJson(run.value("netConfigBaseUrl") + "/corvel/models.json");
  const std::string device = "test-device";
  // The token is made for user "0" and this device at the current time; the same "0" and device go
  // into the relay path.
  const std::string token = relayToken("0", device, std::chrono::system_clock::now());
  for (const auto& m : models["models"]) {
    auto [origin, path] = splitUrl(m["baseUrl"].get<std::string>());
    std::string host = origin.substr(origin.find("://") + 3);
    // The path is relay base / upstream host / user / device / token / platform / version, then
    // the model's base path and /chat/completions; a base path of "/" is dropped so no double
    // slash appears.
    std::string url = run.value("aiRelayBaseUrl") + "/" + host + "/0/" + device + "/" + token +
                      "/linux/1.0.0" + (path == "/" ? "" : path) + "/chat/completions";
    Answer a = post(url, R"({"stream":true})", "application/json");
    EXPECT_EQ(a.status, 200) << m["type"] << " " << a.body;
    EXPECT_EQ(a.contentType.rfind("text/event-stream", 0), 0u) << m["type"];
    EXPECT_NE(a.body.find("corvelo-operator"), std::string::npos) << m["type"];
  }
  // A well-formed 32-hex-digit token that relayToken did not produce must be refused with status
  // 403 and code 803 in the body.
  Answer refused = post(run.value("aiRelayBaseUrl") + "/api.openai.com/0/" + device +
                            "/0123456789abcdef0123456789abcdef/linux/1.0.0/v1/chat/completions",
                        "{}", "application/json");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(json::parse(refused.body)["code"], 803);
}

TEST_F(OperatorServicesTest, EveryListedRelayCarriesRequestsToAnOrigin) {
  json cfg = config();
  const std::string domain = configValue(cfg, "srvdomains");
  std::string list = configValue(cfg, "corvelsrvlists");
  int relays = 0;
  // The list is records separated by ';', each with twelve comma fields; the last record needs no
  // trailing ';' because end falls back to the list's size.
  for (size_t start = 0; start < list.size();) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::vector<std::string> f;
    std::stringstream record(list.substr(start, end - start));
    for (std::string field; std::getline(record, field, ',');) f.push_back(field);
    start = end + 1;
    ASSERT_EQ(f.size(), 12u);
    // The name the app forms for a server of one host (see the host naming of its list).
    const std::string host = f[1] + "01." + domain;
    // Host names built from field 1 and the configured domain must resolve to 127.0.101.1.
    EXPECT_EQ(resolved(host), "127.0.101.1") << host;
    auto reply = testing::fetch(run.value("ipEchoUrl"),
                                testing::FetchOptions("socks5://" + host + ":" + f[11]));
    EXPECT_EQ(reply.curl_code, 0) << host << ":" << f[11];
    EXPECT_EQ(json::parse(reply.body, nullptr, false)["ip"], "127.0.101.1")
        << "the origin sees the relay's address";
    ++relays;
  }
  // At least three records must be parsed and tested.
  EXPECT_GE(relays, 3);
}

// An answer taken from a file, as a long one is tried in the app: streamed whole, in pieces
// of about the size asked for, cut where a character begins when the text has no blanks.
TEST(OperatorAnswerFileTest, TheRelayStreamsTheFileInPiecesOfTheSizeAsked) {
  testing::TempDir dir;
  std::string text;
  // 2000 × 3 = 6000 bytes with no blank, so pieces must be cut where a character begins rather
  // than at a space.
  for (int i = 0; i < 2000; ++i) text += "长";  // three bytes each, no blank anywhere
  text += " and words after it";
  const auto file = dir.path() / "answer.md";
  std::ofstream(file, std::ios::binary) << text;
  // Pieces of about 1000 bytes with no pause between them, so the stream finishes quickly.
  OperatorRun run({"--ai-answer-file", file.string(), "--ai-piece-bytes", "1000",
                   "--ai-piece-gap-ms", "0"});
  const std::string device = "test-device";
  const std::string token = relayToken("0", device, std::chrono::system_clock::now());
  Answer a = post(run.value("aiRelayBaseUrl") + "/api.openai.com/0/" + device + "/" + token +
                      "/linux/1.0.0/v1/chat/completions",
                  R"({"stream":true})", "application/json");
  ASSERT_EQ(a.status, 200) << a.body;
  std::string streamed;
  int pieces = 0;
  std::stringstream events(a.body);
  for (std::string line; std::getline(events, line);) {
    // Only data lines carrying a JSON object are parsed; other data lines and blank separators are
    // skipped.
    if (line.rfind("data: {", 0) != 0) continue;
    const json event = json::parse(line.substr(6));
    const std::string piece = event["choices"][0]["delta"].value("content", "");
    if (piece.empty()) continue;
    // With 1000 bytes asked for, any piece cut at a character start stays well below 2000 bytes.
    EXPECT_LT(piece.size(), 2000u) << "up to the next blank at most";
    streamed += piece;
    ++pieces;
  }
  EXPECT_EQ(streamed, text);
  // 6000 bytes at about 1000 per piece gives at least six pieces before the trailing words.
  EXPECT_GE(pieces, 6);
}

// The parameter is the signal number sent to stop the operator.
class OperatorStopTest : public ::testing::TestWithParam<int> {};

TEST_P(OperatorStopTest, TheSignalEndsEveryProcessAndRemovesTheFile) {
  OperatorRun run;
  std::vector<pid_t> children = run.children();
  // Taken before the signal, because once the operator exits its children may be re-parented and
  // no longer found.
  EXPECT_GE(children.size(), 3u) << "the relays";
  const std::string config = run.value("netConfigBaseUrl");

  run.process().signal(GetParam());
  auto status = run.process().wait_exit(std::chrono::seconds(10));
  ASSERT_TRUE(status.has_value()) << run.output();
  // The operator must exit normally with code 0, not be killed by the signal.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << run.output();
  // One deadline of 5 s is shared by all the children, not 5 s for each.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (pid_t child : children) {
    while (testing::processAlive(child) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(testing::processAlive(child)) << "pid " << child;
  }
  EXPECT_FALSE(std::filesystem::exists(run.deploymentFile()));
  // Status 0 means no HTTP reply at all, so the configuration host has closed its port.
  EXPECT_EQ(get(config + "/corvel/cfglinux.json").status, 0) << "nothing listens any more";
}

// Each stop test runs twice, once with SIGTERM and once with SIGINT.
INSTANTIATE_TEST_SUITE_P(Signals, OperatorStopTest, ::testing::Values(SIGTERM, SIGINT));

}  // namespace
}  // namespace corvelo
