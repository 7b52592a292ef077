/*
 * Tests BackgroundService, a process-wide instance that downloads a configuration from a main host
 * or, failing that, a backup host. It stores the configuration's name/value pairs as settings and
 * fetches and stores an encrypted model list when the published modelsVersion changes. It also
 * retries with backoff while no list is stored, repeats its check each kCheckPeriod, and probes
 * server domains and auth URLs. The fixture resets the instance around each test and points both
 * config hosts at local ConfigHostStandin servers. Results are awaited with runUntilDone and
 * runLoopUntil, and scheduled work is driven by advancing the fake clock.
 */
#include "lib/services/background_service.h"

#include <gtest/gtest.h>

#include "fixtures/config_host_standin.h"
#include "lib/core/async/timer.h"
#include "lib/utils/encryption_util.h"
#include "network_test_base.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace corvelo {
namespace {

const char* kConfigPath = "/corvel/cfglinux.json";
const char* kModelsPath = "/corvel/models.json";

class BackgroundServiceTest : public testing::NetworkTestBase {
 protected:
  // The instance is reset before the host settings are written, so each test starts from a new
  // service reading these URLs.
  BackgroundServiceTest() : main_(false), backup_(false, "/new") {
    BackgroundService::resetForTesting();
    setString("defaultConfigBaseUrl", main_.baseUrl());
    setString("backupConfigBaseUrl", backup_.baseUrl());
    // The probes only ever reach loopback: nothing answers on port 1.
    setString("srvdomains", "localhost:1");
    setString("authApiBaseUrlList", "http://127.0.0.1:1");
    setString("authApiBaseUrlMain", "http://127.0.0.1:1");
  }
  // Stop first, then pump the loop until no work is in flight, so the reset happens only on an
  // idle service.
  ~BackgroundServiceTest() override {
    service().stop();
    runLoopUntil([this] { return !service().busy(); });
    BackgroundService::resetForTesting();
  }
  BackgroundService& service() { return BackgroundService::instance(); }

  // Adds the modelsVersion pair the service reads and wraps the pairs with status 1; for example
  // config(json::array(), 3) gives {"status":1,"configs":[{"name":"modelsVersion","value":3}]}.
  static std::string config(json configs, int modelsVersion = 0) {
    configs.push_back({{"name", "modelsVersion"}, {"value", modelsVersion}});
    return json{{"status", 1}, {"configs", configs}}.dump();
  }
  // Members deliberately not in alphabetical order: the stored list keeps them as received.
  static nlohmann::ordered_json models() {
    // ordered_json keeps member order in dump(), which tests compare byte for byte against the
    // stored list.
    return nlohmann::ordered_json::array({{{"productName", "One"}, {"id", "m1"}, {"type", 1}},
                                          {{"productName", "Phi"}, {"id", "phi-2"}, {"type", 2}}});
  }
  static std::string modelList() {
    return nlohmann::ordered_json{{"status", 1}, {"models", models()}}.dump();
  }

  testing::ConfigHostStandin main_;
  testing::ConfigHostStandin backup_;
};

TEST_F(BackgroundServiceTest, ConfigurationShapes) {
  struct Case {
    json config;
    bool accepted;
  };
  // status may be 1 or 1.0, or "result": 1 may stand in for it. A text status, missing or null
  // configs, a top-level array, and status 0 with result 2 are all refused.
  const Case cases[] = {
      {{{"result", 1}, {"configs", json::array()}}, true},
      {{{"status", 1}, {"configs", json::array()}}, true},
      {{{"status", 1.0}, {"configs", json::array()}}, true},
      {{{"status", "1"}, {"configs", json::array()}}, false},
      {{{"status", 1}}, false},
      {{{"status", 1}, {"configs", nullptr}}, false},
      {{{"status", 0}, {"result", 2}, {"configs", json::array()}}, false},
      {json::array(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(runUntilDone(service().processConfig(c.config, true)), c.accepted) << c.config;
}

TEST_F(BackgroundServiceTest, ModelListShapes) {
  using ojson = nlohmann::ordered_json;
  // Refused lists store nothing; the accepted ones come last, each storing its version.
  const std::pair<ojson, bool> cases[] = {
      {{{"status", "1"}, {"models", models()}}, false},
      {{{"result", 1}, {"models", models()}}, false},
      {{{"status", 1}}, false},
      {{{"status", 1}, {"models", nullptr}}, false},
      {{{"status", 1}, {"models", "m1;phi-2"}}, false},
      {{{"status", 1}, {"models", {{"id", "m1"}}}}, false},
      {ojson::array({1, 2}), false},
      {{{"status", 1}, {"models", ojson::array()}}, true},
      {{{"status", 1.0}, {"models", models()}}, true},
  };
  // The version rises with each case, and refused cases store nothing, so after an accepted case
  // the stored version equals that case's number. Unlike the configuration, the list refuses
  // "result" in place of status, and it needs models to be an array.
  int64_t version = 0;
  for (const auto& [list, accepted] : cases) {
    ++version;
    EXPECT_EQ(runUntilDone(service().processModels(list, version)), accepted) << list;
    EXPECT_EQ(exists("keyDefaultModels"), accepted) << list;
    EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("keyCurrentModelsVersion", 0)),
              accepted ? version : 0)
        << list;
  }
  // The last accepted list is stored encrypted and decrypts to exactly the original member order.
  EXPECT_EQ(EncryptionUtil::decryptAES(getString("keyDefaultModels")), models().dump());
}

TEST_F(BackgroundServiceTest, PairsBecomeTextSettings) {
  json configs = json::array({{{"name", "a"}, {"value", "text"}},
                              {{"name", "b"}, {"value", 5}},
                              {{"name", "c"}, {"value", true}},
                              {{"name", "d"}, {"value", nullptr}},
                              {{"value", "no name"}},
                              {{"name", "httpPort"}, {"value", "3128"}}});
  // Text, numbers and booleans become text settings, a null value stores nothing, and a pair
  // without a name is skipped without failing the step.
  EXPECT_TRUE(runUntilDone(service().processConfig({{"status", 1}, {"configs", configs}}, true)));
  EXPECT_EQ(getString("a"), "text");
  EXPECT_EQ(getString("b"), "5");
  EXPECT_EQ(getString("c"), "true");
  EXPECT_FALSE(exists("d"));
  // Stored as text, "3128" still reads back as an integer, and "true" reads back as a boolean.
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("httpPort", 0)), 3128);
  EXPECT_TRUE(runUntilDone(AppSetting::getUserBoolConfig("c", false)));

  // A name that is not text fails the whole step; the pairs before it stay.
  json bad = json::array({{{"name", "kept"}, {"value", 1}},
                          {{"name", 7}, {"value", 2}},
                          {{"name", "after"}, {"value", 3}}});
  // The numeric name throws invalid_argument out of processConfig; pairs are applied in order, so
  // only "kept" was written.
  EXPECT_THROW(runUntilDone(service().processConfig({{"status", 1}, {"configs", bad}}, true)),
               std::invalid_argument);
  EXPECT_EQ(getString("kept"), "1");
  EXPECT_FALSE(exists("after"));
}

// A configuration is one change of the settings: one file write for all its pairs, and none
// when it brings nothing new.
TEST_F(BackgroundServiceTest, AConfigurationIsWrittenOnceAndNotAtAllWhenUnchanged) {
  json configs = json::array();
  // 100 pairs, all in one configuration, to show the write count does not grow with the pair
  // count.
  for (int i = 0; i < 100; ++i) configs.push_back({{"name", "pair" + std::to_string(i)}, {"value", i}});
  const json config = {{"status", 1}, {"configs", configs}};
  auto store = runUntilDone(SettingsStore::shared());
  json changed = config;
  changed["configs"][42]["value"] = "new";
  // First, the same again, one value changed.
  const std::pair<const json*, uint64_t> steps[] = {{&config, 1}, {&config, 0}, {&changed, 1}};
  int step = 0;
  for (const auto& [next, writes] : steps) {
    uint64_t before = store->fileWrites();
    EXPECT_TRUE(runUntilDone(service().processConfig(*next, true))) << step;
    EXPECT_EQ(store->fileWrites() - before, writes) << step++;
  }
  EXPECT_EQ(getString("pair99"), "99");
  EXPECT_EQ(getString("pair42"), "new");
  // What was written is on disk: a fresh store reads it back.
  SettingsStore::useFileForTesting(dir / "settings.json");
  EXPECT_EQ(getString("pair42"), "new");
}

TEST_F(BackgroundServiceTest, BackupHostWhenTheMainOneFails) {
  struct Case {
    testing::ConfigHostAnswer mainAnswer;
    const char* why;
  };
  // Each main answer fails in a different way: an HTTP error, a body that is not JSON, a JSON
  // array, wrong field types, or a non-text name.
  const Case cases[] = {
      {{500, "oops"}, "server error"},
      {{404, ""}, "missing"},
      {{200, "not json", "text/plain"}, "not JSON"},
      {{200, "[1,2]"}, "not an object"},
      {{200, R"({"status":"1","configs":[]})"}, "wrong types"},
      {{200, R"({"status":1,"configs":[{"name":1,"value":1}]})"}, "bad name"},
  };
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    main_.answer(kConfigPath, c.mainAnswer);
    // The backup serves the case number, so a stale value from an earlier case would fail the next
    // check.
    backup_.serveConfig(config(json::array({{{"name", "fromBackup"}, {"value", n}}})));
    runUntilDone(service().doDownloadConfig(true));
    EXPECT_EQ(getString("fromBackup"), std::to_string(n)) << c.why;
    // The backup's hit count grows by exactly one per failing case.
    EXPECT_EQ(backup_.hits(kConfigPath), n) << c.why;
  }
  // A good main host: the backup is not asked.
  main_.serveConfig(config(json::array({{{"name", "fromMain"}, {"value", "yes"}}})));
  runUntilDone(service().doDownloadConfig(true));
  EXPECT_EQ(getString("fromMain"), "yes");
  EXPECT_EQ(backup_.hits(kConfigPath), n);
  // Both failing ends the check with a failure (swallowed by the periodic check).
  main_.setDown(true);
  backup_.setDown(true);
  // With both hosts down the download throws rather than storing anything.
  EXPECT_ANY_THROW(runUntilDone(service().doDownloadConfig(true)));
}

TEST_F(BackgroundServiceTest, StalledHostIsGivenUpInTime) {
  // Both time limits are 300 ms against a main host that answers after 1200 ms. The whole download
  // must end within 1100 ms on the real clock, which it can only do by giving up on the main host
  // and taking the backup.
  BackgroundService::setTimeLimitsForTesting(300ms, 300ms);
  main_.answer(kConfigPath, {200, config(json::array()), "application/json", 1200ms});
  backup_.serveConfig(config(json::array({{{"name", "stalled"}, {"value", "no"}}})));
  auto started = std::chrono::steady_clock::now();
  runUntilDone(service().doDownloadConfig(true));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1100ms);
  EXPECT_EQ(getString("stalled"), "no");
}

TEST_F(BackgroundServiceTest, ModelListFollowsThePublishedVersion) {
  // Written before the list arrives; it must survive the list being stored.
  setBool("phi-2", true);  // the user enabled a model that starts disabled
  main_.serveConfig(config(json::array(), 3));
  main_.serveModels(modelList());
  // modelsVersion 3 differs from nothing stored, so one model list fetch follows the
  // configuration.
  runUntilDone(service().doDownloadConfig(false));
  EXPECT_TRUE(service().initialized());
  EXPECT_EQ(main_.hits(kModelsPath), 1);
  EXPECT_EQ(
      EncryptionUtil::decryptAES(getString("keyDefaultModels")),
      R"([{"productName":"One","id":"m1","type":1},{"productName":"Phi","id":"phi-2","type":2}])");
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("keyCurrentModelsVersion", 0)), 3);
  EXPECT_TRUE(runUntilDone(AppSetting::getUserBoolConfig("phi-2", false)));
  // The service also writes a "QWen Plus" setting that reads back false even with true as the
  // default.
  EXPECT_TRUE(exists("QWen Plus"));
  EXPECT_FALSE(runUntilDone(AppSetting::getUserBoolConfig("QWen Plus", true)));

  // Same version with a stored list: no download, initialized at once.
  EXPECT_TRUE(runUntilDone(service().isModelsExist()));
  runUntilDone(service().doDownloadConfig(true));
  EXPECT_EQ(main_.hits(kModelsPath), 1);
  EXPECT_TRUE(service().initialized());

  // A wrong model list from the main host: the backup's is taken.
  main_.serveConfig(config(json::array(), 4));
  // The main host answers version 4 with a list that has no models, so the backup's list is
  // fetched once and version 4 is stored.
  main_.answer(kModelsPath, {200, R"({"status":1})"});
  backup_.serveModels(modelList());
  runUntilDone(service().doDownloadConfig(true));
  EXPECT_EQ(backup_.hits(kModelsPath), 1);
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("keyCurrentModelsVersion", 0)), 4);
}

// Without a stored list a failed check is tried again soon, backing off, and says which
// hosts failed and how; the list, once fetched, ends the retries.
TEST_F(BackgroundServiceTest, WithoutAListFailedChecksAreRetriedSoon) {
  using Reason = BackgroundService::HostFailure::Reason;
  main_.setDown(true);  // answers 503
  backup_.setDown(true);
  // The first check fails on both hosts; the problem names each host by loopback address and port,
  // gives status 503, and schedules the next try kFirstRetry from now.
  service().start();
  runLoopUntil([&] { return service().modelListProblem().has_value(); });
  EXPECT_FALSE(service().initialized());
  const auto& problem = *service().modelListProblem();
  ASSERT_EQ(problem.failures.size(), 2u);
  EXPECT_NE(problem.failures[0].host, problem.failures[1].host) << "each with its port";
  for (const auto& failure : problem.failures) {
    EXPECT_EQ(failure.host.rfind("127.0.0.1:", 0), 0u) << failure.host;
    EXPECT_EQ(failure.reason, Reason::status);
    EXPECT_EQ(failure.status, 503);
  }
  EXPECT_EQ(problem.nextTry - steadyNow(), BackgroundService::kFirstRetry);

  // The main host is back with a configuration but no model list; the backup is still down.
  main_.setDown(false);
  main_.serveConfig(config(json::array(), 2));
  // The next try finds main's configuration with version 2 but a 404 for the list; the backup
  // still answers 503, and the delay doubles.
  time.advance(BackgroundService::kFirstRetry);
  runLoopUntil([&] { return main_.hits(kModelsPath) == 1 && !service().busy(); });
  const auto& second = *service().modelListProblem();
  ASSERT_EQ(second.failures.size(), 2u);
  EXPECT_EQ(second.failures[0].reason, Reason::status);
  EXPECT_EQ(second.failures[0].status, 404);
  EXPECT_EQ(second.failures[1].status, 503);
  EXPECT_EQ(second.nextTry - steadyNow(), BackgroundService::kFirstRetry * 2) << "backs off";

  main_.serveModels(modelList());
  // The list is now served, so this try succeeds and clears the problem. Half a check period later
  // there has been no further fetch: three configuration fetches in all, for the first check and
  // two retries.
  time.advance(BackgroundService::kFirstRetry * 2);
  runLoopUntil([&] { return service().initialized() && !service().busy(); });
  EXPECT_FALSE(service().modelListProblem().has_value());
  time.advance(BackgroundService::kCheckPeriod / 2);
  EXPECT_EQ(main_.hits(kConfigPath), 3) << "no retries once the list is there";
}

TEST_F(BackgroundServiceTest, EachHostFailureIsToldHowItFailed) {
  using Reason = BackgroundService::HostFailure::Reason;
  struct Case {
    std::string mainBase;
    testing::ConfigHostAnswer mainAnswer;
    Reason expected;
  };
  // Port 1 gives unreachable, an answer slower than the 300 ms limits gives timedOut, and a
  // non-JSON body gives invalid; the backup, being down, always reports 503.
  const Case cases[] = {
      {"http://127.0.0.1:1", {}, Reason::unreachable},
      {main_.baseUrl(), {200, config(json::array()), "application/json", 1200ms}, Reason::timedOut},
      {main_.baseUrl(), {200, "not json", "text/plain"}, Reason::invalid},
  };
  backup_.setDown(true);
  for (const auto& c : cases) {
    // Reset and time limits are set again per case because a reset instance is used for each
    // start.
    BackgroundService::resetForTesting();
    BackgroundService::setTimeLimitsForTesting(300ms, 300ms);
    setString("defaultConfigBaseUrl", c.mainBase);
    main_.answer(kConfigPath, c.mainAnswer);
    service().start();
    runLoopUntil([&] { return service().modelListProblem().has_value(); });
    const auto& failures = service().modelListProblem()->failures;
    ASSERT_EQ(failures.size(), 2u) << c.mainBase;
    EXPECT_EQ(failures[0].reason, c.expected) << c.mainBase;
    EXPECT_EQ(failures[1].status, 503);
    // Stop and wait until idle before the next case resets the instance.
    service().stop();
    runLoopUntil([&] { return !service().busy(); });
  }
}

// Eight tries fit before the periodic check, which would come between.
TEST_F(BackgroundServiceTest, RetriesBackOffAndEndWithStop) {
  main_.setDown(true);
  backup_.setDown(true);
  service().start();
  // Each failed try schedules the next at double the delay: kFirstRetry, then 2x, 4x and so on up
  // to 128x for the eighth.
  Duration expected = BackgroundService::kFirstRetry;
  for (int tries = 1; tries <= 8; ++tries) {
    // Each try costs one backup hit, so the hit count marks which try has finished.
    runLoopUntil([&] { return backup_.hits(kConfigPath) == tries && !service().busy(); });
    ASSERT_TRUE(service().modelListProblem().has_value());
    EXPECT_EQ(service().modelListProblem()->nextTry - steadyNow(), expected) << tries;
    time.advance(expected);
    expected *= 2;
  }
  runLoopUntil([&] { return !service().busy(); });
  service().stop();
  // stop() clears the reported problem, and no request follows even after two check periods.
  EXPECT_FALSE(service().modelListProblem().has_value());
  const int hits = backup_.hits(kConfigPath);
  time.advance(BackgroundService::kCheckPeriod * 2);
  EXPECT_EQ(backup_.hits(kConfigPath), hits);
}

TEST_F(BackgroundServiceTest, PeriodicCheckAndStop) {
  setString("authApiBaseUrlList", main_.baseUrl());
  setString("authApiBaseUrlMain", main_.baseUrl());
  main_.answer("/api/check", {200, "{}"});
  main_.serveConfig(config(json::array()));
  main_.serveModels(modelList());
  service().start();
  service().start();  // already started: nothing more
  runLoopUntil([&] { return service().initialized(); });
  EXPECT_EQ(main_.hits(kConfigPath), 1);
  // One second short of the period nothing is fetched; at the full period the second check runs.
  time.advance(BackgroundService::kCheckPeriod - 1s);
  EXPECT_EQ(main_.hits(kConfigPath), 1);
  time.advance(1s);
  runLoopUntil([&] { return main_.hits(kConfigPath) == 2; });
  service().stop();
  time.advance(BackgroundService::kCheckPeriod * 2);
  EXPECT_EQ(main_.hits(kConfigPath), 2);
  EXPECT_EQ(main_.hits("/api/check"), 1) << "the probes run once per start";
}

class ProbeTest : public BackgroundServiceTest {
 protected:
  // good_ serves a PNG image. bad_ returns the same bytes labelled image/jpeg, so its probe fails
  // on type alone.
  ProbeTest() : good_(true), bad_(true) {
    good_.servePng();
    bad_.answer("/images/cancel.png", {200, testing::ConfigHostStandin::pngBytes(), "image/jpeg"});
  }
  // A domain whose probe host, "tw0101." + domain, resolves to loopback.
  static std::string domainOf(const testing::ConfigHostStandin& host) {
    return "localhost:" + std::to_string(host.port());
  }
  testing::ConfigHostStandin good_;
  testing::ConfigHostStandin bad_;
};

TEST_F(ProbeTest, CurrentGoodDomainIsKept) {
  setString("srvdomains", domainOf(bad_) + ";" + domainOf(good_));
  // The current domain is good, so nothing is stored under usedDomain and bad_ is never asked; the
  // probe asks for image/png.
  setInt("kuserinittime", 1);  // the user number picks the second domain
  runUntilDone(service().checkAndGetBestServerDomain());
  EXPECT_FALSE(exists("usedDomain"));
  EXPECT_EQ(good_.hits("/images/cancel.png"), 1);
  EXPECT_EQ(good_.lastHeaders("/images/cancel.png")["accept"], "image/png");
  EXPECT_EQ(bad_.hits("/images/cancel.png"), 0);
}

TEST_F(ProbeTest, FirstGoodCandidateIsStored) {
  // The list begins with an empty entry. The stored bad_ domain is probed first and fails, then
  // the candidates are tried in order: bad_ again, then good_, which is stored.
  setString("srvdomains", ";" + domainOf(bad_) + ";" + domainOf(good_));
  setString("usedDomain", domainOf(bad_));
  runUntilDone(service().checkAndGetBestServerDomain());
  EXPECT_EQ(getString("usedDomain"), domainOf(good_));
  EXPECT_EQ(bad_.hits("/images/cancel.png"), 2) << "current, then again as a candidate";
}

TEST_F(ProbeTest, EveryDomainBadStoresTheFirstCandidate) {
  // When every candidate fails, the first one in the list is stored even though its probe failed.
  setString("srvdomains", domainOf(bad_) + ";localhost:1");
  setString("usedDomain", "localhost:1");
  runUntilDone(service().checkAndGetBestServerDomain());
  EXPECT_EQ(getString("usedDomain"), domainOf(bad_));
}

TEST_F(ProbeTest, PlainHttpOrWrongSignatureIsBad) {
  testing::ConfigHostStandin plain(false);
  plain.servePng();
  // good_ now sends GIF bytes labelled image/png, so the content must match as well as the type;
  // plain fails too, leaving the first candidate.
  good_.answer("/images/cancel.png", {200, "GIF89a....", "image/png"});
  setString("srvdomains", domainOf(plain) + ";" + domainOf(good_));
  runUntilDone(service().checkAndGetBestServerDomain());
  EXPECT_EQ(getString("usedDomain"), domainOf(plain)) << "none good: the first candidate";
}

TEST_F(BackgroundServiceTest, AuthProbe) {
  testing::ConfigHostStandin dead(false), unauthorised(false), alive(false);
  dead.answer("/api/check", {500, ""});
  unauthorised.answer("/api/check", {401, ""});
  alive.answer("/api/check", {200, "{}"});
  struct Case {
    std::string list, current, expected;
  };
  // A 401 counts as a working auth host while a 500 does not. A failing current URL is replaced by
  // the first working one, a working current URL is kept, and with none working the first listed
  // is stored.
  const Case cases[] = {
      {dead.baseUrl() + ";" + unauthorised.baseUrl(), dead.baseUrl(), unauthorised.baseUrl()},
      {dead.baseUrl() + ";" + alive.baseUrl(), alive.baseUrl(), alive.baseUrl()},
      {dead.baseUrl() + ";http://127.0.0.1:1", "", dead.baseUrl()},
  };
  for (const auto& c : cases) {
    setString("authApiBaseUrlList", c.list);
    setString("authApiBaseUrlMain", c.current);
    runUntilDone(service().checkAndGetBestAuthUrl());
    EXPECT_EQ(getString("authApiBaseUrlMain"), c.expected) << c.list;
  }
  // The auth probe sends a JSON content type.
  EXPECT_EQ(unauthorised.lastHeaders("/api/check")["content-type"], "application/json");
}

}  // namespace
}  // namespace corvelo
