/*
 * Drives ServerCoreManager inside a NetworkTestBase fixture that provides settings, a support
 * folder and a resource folder. It checks the files written for the proxy core: defCfg.conf,
 * Default.acl, System.acl, the rules folder and auto.pac. Each test sets values with setBool,
 * setString or setInt, runs one build call to completion with runUntilDone, then reads the files
 * back. Expected texts are assembled from deployment strings and builtInRuleSets, so they track
 * those sources. The first-run tests check a one-time copy of data/Valdrimo/cfg/Default.acl into
 * rules/Default.txt.
 */
#include <gtest/gtest.h>

#include "lib/core/deployment.h"
#include "lib/utils/proxy_core/rule_sets.h"
#include "lib/utils/server_core_manager.h"
#include "network_test_base.h"

namespace corvelo {
namespace {

// Adds helpers that rebuild the expected global list and split a file into lines for position
// checks.
class CoreFilesTest : public testing::NetworkTestBase {
 protected:
  std::string sdk() const { return deploymentString("netDefSDKDomain"); }
  // Mirrors globalActionText for the deployment's SDK domain: the three private ranges and the SDK
  // domain go DIRECT, and everything else goes to PROXY.
  std::string globalText() const {
    return "{+forward-rule}\n"
           "IP-CIDR,10.0.0.0/8,DIRECT\n"
           "IP-CIDR,172.16.0.0/12,DIRECT\n"
           "IP-CIDR,192.168.0.0/16,DIRECT\n"
           "DOMAIN-SUFFIX," +
           sdk() +
           ",DIRECT\n"
           "DOMAIN-SUFFIX,*,PROXY\n";
  }
  // getline drops each newline, so a text ending in a newline gives no empty last element; the
  // 23-line defCfg.conf yields 23 entries.
  std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
};

TEST_F(CoreFilesTest, DefaultsWriteTheGlobalFiles) {
  ASSERT_FALSE(sdk().empty());
  // buildAllHttpConfig writes defCfg.conf, Default.acl and System.acl and returns the defCfg.conf
  // path, which getHttpCfgPath then reports too.
  std::string cfg = runUntilDone(ServerCoreManager::buildAllHttpConfig());
  EXPECT_EQ(cfg, (supportDir() / "defCfg.conf").string());
  EXPECT_EQ(runUntilDone(ServerCoreManager::getHttpCfgPath()), cfg);
  // With default settings the mode is global and the final rule is DIRECT. Default.acl is the
  // global list, and System.acl is that list plus the DIRECT catch-all.
  EXPECT_EQ(supportFile("Default.acl"), globalText());
  EXPECT_EQ(supportFile("System.acl"), globalText() + "\nDOMAIN-SUFFIX,*,DIRECT\n");
  const std::string support = supportDir().string();
  const std::string templ = (resourceDir() / "VererIvido.bundle" / "template").string();
  // logdir is the tmp folder under the test root, and templdir is the non-cn template folder.
  EXPECT_EQ(supportFile("defCfg.conf"),
            "buffer-limit 524288\n"
            "keep-alive-timeout 600\n"
            "enable-proxy-authentication-forwarding 0\n"
            "tolerate-pipelining 1\n"
            "enforce-blocks 0\n"
            "split-large-forms 0\n"
            "listen-address 127.0.0.1:2022\n"
            "allow-cgi-request-crunching 0\n"
            "enable-edit-actions 0\n"
            "enable-remote-toggle 0\n"
            "debug 0\n"
            "log-messages 0\n"
            "accept-intercepted-requests 0\n"
            "enable-remote-http-toggle 0\n"
            "socket-timeout 1200\n"
            "toggle 1\n"
            "global-mode 1\n"
            "confdir " +
                support +
                "\n"
                "templdir " +
                templ +
                "\n"
                "mmdbpath " +
                templ +
                "/geoip.dat\n"
                "logdir " +
                (dir / "tmp").string() +
                "\n"
                "actionsfile " +
                support +
                "/Default.acl\n"
                "actionsfile " +
                support + "/System.acl\n");
}

// zh_CN moves templdir and mmdbpath to templatecn. proxyfinal true makes System.acl's final rule
// PROXY, so two identical catch-alls end the file.
TEST_F(CoreFilesTest, ProxyFinalAndLanguage) {
  setBool("proxyfinal", true);
  setString("app_language", "zh_CN");
  setInt("httpPort", 3128);
  setString("listenHost", "0.0.0.0");
  runUntilDone(ServerCoreManager::buildAllHttpConfig());
  EXPECT_TRUE(
      supportFile("System.acl").ends_with("DOMAIN-SUFFIX,*,PROXY\n\nDOMAIN-SUFFIX,*,PROXY\n"));
  auto cfg = lines(supportFile("defCfg.conf"));
  // 23 lines: seventeen fixed directives (0–16), then confdir, templdir (18), mmdbpath (19),
  // logdir and two actionsfile lines. listen-address is at index 6.
  ASSERT_EQ(cfg.size(), 23u);
  EXPECT_EQ(cfg[6], "listen-address 0.0.0.0:3128");
  const std::string templ = (resourceDir() / "VererIvido.bundle" / "templatecn").string();
  EXPECT_EQ(cfg[18], "templdir " + templ);
  EXPECT_EQ(cfg[19], "mmdbpath " + templ + "/geoip.dat");
}

// In smart mode an empty kenablerules is one empty name without a file, so Default.acl is the
// header and two newlines. The build also creates the rules folder.
TEST_F(CoreFilesTest, SmartModeUserRules) {
  setBool("globalMode", false);
  setString("kenablerules", "");
  runUntilDone(ServerCoreManager::buildUserActionToFile());
  EXPECT_EQ(supportFile("Default.acl"), "{+forward-rule}\n\n\n");
  EXPECT_TRUE(std::filesystem::is_directory(supportDir() / "rules"));

  // A.txt has no final newline; one newline is added after its text, and the missing B adds two
  // more.
  writeSupportFile("rules/A.txt", "DOMAIN,a.example,PROXY\nDOMAIN,b.example,DIRECT");
  setString("kenablerules", "A#*# B ");
  runUntilDone(ServerCoreManager::buildAllHttpConfig());
  EXPECT_EQ(supportFile("Default.acl"),
            "{+forward-rule}\nDOMAIN,a.example,PROXY\nDOMAIN,b.example,DIRECT\n\n\n");
  EXPECT_EQ(lines(supportFile("defCfg.conf"))[16], "global-mode 0");
  EXPECT_EQ(getString("kenablerules"), "A#*# B ") << "names without files stay in the setting";
  // A name with no file reads as a single newline.
  EXPECT_EQ(runUntilDone(ServerCoreManager::getUserActionFromFileName("B")), "\n");
  EXPECT_EQ(runUntilDone(ServerCoreManager::getUserActionFromFileName("A")),
            "DOMAIN,a.example,PROXY\nDOMAIN,b.example,DIRECT");
}

TEST_F(CoreFilesTest, RuleSetNamesNeverLeaveTheRulesFolder) {
  setBool("globalMode", false);
  writeSupportFile("secret.txt", "DOMAIN,leak.example,PROXY\n");
  writeSupportFile("rules/ok.txt", "DOMAIN,ok.example,PROXY\n");
  setString("kenablerules", "../secret#*#ok#*#..#*#a/b");
  runUntilDone(ServerCoreManager::buildUserActionToFile());
  EXPECT_EQ(supportFile("Default.acl"), "{+forward-rule}\nDOMAIN,ok.example,PROXY\n\n");
}

TEST_F(CoreFilesTest, SmartModeSystemRules) {
  setBool("globalMode", false);
  // With every switch in kRuleSwitchKeys off, getDefaultRulesList reports -1.
  for (auto key : proxy_core::kRuleSwitchKeys) setBool(std::string(key), false);
  EXPECT_EQ(runUntilDone(ServerCoreManager::getDefaultRulesList()), "-1");
  runUntilDone(ServerCoreManager::buildSystemActionToFile());
  std::string head = "{+forward-rule}\n";
  for (const auto& d : deploymentStrings("netSystemHeadDomains"))
    head += "DOMAIN-SUFFIX," + d + ",PROXY\n";
  const std::string base = "DOMAIN-SUFFIX," + deploymentString("netBaseRuleDomain") + ",PROXY\n";
  ASSERT_EQ(deploymentStrings("netSystemHeadDomains").size(), 3u);
  // System.acl is the head domains, a blank line, the base rule, a blank line, then the DIRECT
  // catch-all.
  EXPECT_EQ(supportFile("System.acl"), head + "\n" + base + "\n" + "\nDOMAIN-SUFFIX,*,DIRECT\n");

  // directcn alone makes the list -1,2 and inserts the .cn URL and CN GEOIP DIRECT rules before
  // the base rule.
  setBool("directcn", true);
  EXPECT_EQ(runUntilDone(ServerCoreManager::getDefaultRulesList()), "-1,2");
  runUntilDone(ServerCoreManager::buildSystemActionToFile());
  EXPECT_EQ(supportFile("System.acl"), head + "\nURL,.cn,DIRECT\nGEOIP,CN,DIRECT\n\n" + base +
                                           "\n" + "\nDOMAIN-SUFFIX,*,DIRECT\n");

  // Every switch on (the defaults): all sets, the big ones from the shipped resources.
  for (auto key : proxy_core::kRuleSwitchKeys) setBool(std::string(key), true);
  runUntilDone(ServerCoreManager::buildSystemActionToFile());
  const auto& sets = proxy_core::builtInRuleSets();
  // With all switches on, the order is the JP, UK, US and CN sets, then the ad-blocking,
  // AI-service and default-proxy sets, then the base and final rules. aiServices and defaultProxy
  // are joined with no newline between them.
  EXPECT_EQ(supportFile("System.acl"),
            head + "\n" + "URL,.jp,PROXY\nGEOIP,JP,PROXY\n\n" +
                "URL,.uk,PROXY\nGEOIP,gb,PROXY\n\n" + "URL,.us,PROXY\nGEOIP,US,PROXY\n\n" +
                "URL,.cn,DIRECT\nGEOIP,CN,DIRECT\n\n" + sets.adBlocking + "\n" + sets.aiServices +
                sets.defaultProxy + "\n" + base + "\n" + "\nDOMAIN-SUFFIX,*,DIRECT\n");
}

TEST_F(CoreFilesTest, PacFile) {
  setString("listenHost", "192.168.1.5");
  std::string path = runUntilDone(ServerCoreManager::buildPacFile(3128));
  EXPECT_EQ(path, (supportDir() / "auto.pac").string());
  std::string pac = supportFile("auto.pac");
  // 14 lines, because the script has no trailing newline.
  EXPECT_EQ(lines(pac).size(), 14u);
  EXPECT_TRUE(pac.ends_with("      return \"PROXY 127.0.0.1:3128\"; \n    }"));
}

TEST_F(CoreFilesTest, LineBreakInListenHostKeepsTheEarlierConfig) {
  runUntilDone(ServerCoreManager::buildAllHttpConfig());
  std::string before = supportFile("defCfg.conf");
  // A listenHost with line breaks makes the build throw before writing, so defCfg.conf keeps its
  // earlier content byte for byte.
  setString("listenHost", "127.0.0.1:2022\nenable-remote-toggle 1\nlisten-address 0.0.0.0");
  EXPECT_THROW(runUntilDone(ServerCoreManager::buildAllHttpConfig()), std::invalid_argument);
  EXPECT_EQ(supportFile("defCfg.conf"), before);
}

TEST_F(CoreFilesTest, FirstRunImportsTheOlderRulesOnce) {
  // The older product's folder sits beside the support folder.
  auto old = dir / "data" / "Valdrimo" / "cfg" / "Default.acl";
  std::filesystem::create_directories(old.parent_path());
  // The old file is copied verbatim, header included.
  std::ofstream(old) << "{+forward-rule}\nDOMAIN,old.example,PROXY\n";
  setString("kenablerules", "");
  runUntilDone(ServerCoreManager::checkFirstRun());
  EXPECT_EQ(supportFile("rules/Default.txt"), "{+forward-rule}\nDOMAIN,old.example,PROXY\n");
  // The import appends Default to kenablerules, which gives #*#Default from an empty setting, and
  // it clears firstRun.
  EXPECT_EQ(getString("kenablerules"), "#*#Default");
  EXPECT_FALSE(runUntilDone(AppSetting::getUserBoolConfig("firstRun", true)));
  std::ofstream(old) << "changed";
  // With firstRun already false, a second run neither copies the changed old file nor touches
  // kenablerules.
  setString("kenablerules", "X");
  runUntilDone(ServerCoreManager::checkFirstRun());
  EXPECT_EQ(supportFile("rules/Default.txt"), "{+forward-rule}\nDOMAIN,old.example,PROXY\n");
  EXPECT_EQ(getString("kenablerules"), "X");
}

TEST_F(CoreFilesTest, FirstRunWithoutOlderFile) {
  // Without the old file, first run only clears firstRun: no kenablerules setting and no rules
  // folder appear.
  runUntilDone(ServerCoreManager::checkFirstRun());
  EXPECT_FALSE(runUntilDone(AppSetting::getUserBoolConfig("firstRun", true)));
  EXPECT_FALSE(exists("kenablerules"));
  EXPECT_FALSE(std::filesystem::exists(supportDir() / "rules"));
}

TEST_F(CoreFilesTest, FirstRunKeepsAnEnabledDefault) {
  auto old = dir / "data" / "Valdrimo" / "cfg" / "Default.acl";
  std::filesystem::create_directories(old.parent_path());
  std::ofstream(old) << "x";
  // Default is already enabled after trimming, so the setting stays exactly as stored.
  setString("kenablerules", "A#*# Default ");
  runUntilDone(ServerCoreManager::checkFirstRun());
  EXPECT_EQ(getString("kenablerules"), "A#*# Default ");
}

// The rule lists are part of the library: a resource folder without them changes nothing,
// and the selection answers at once, before any file was built.
TEST_F(CoreFilesTest, SmartModeNeedsNoRuleFilesAtRunTime) {
  testing::TempDir empty;
  ServerCoreManager::setResourceDirForTesting(empty.path());
  // Selection "1" maps to the ad-blocking set, wrapped in one newline on each side.
  const std::string selected = ServerCoreManager::getSelectSytemRuleConfig("1");
  EXPECT_EQ(selected, "\n" + proxy_core::builtInRuleSets().adBlocking + "\n");
  setBool("globalMode", false);
  // Even with the empty resource folder, System.acl contains the default-proxy set.
  runUntilDone(ServerCoreManager::buildSystemActionToFile());
  EXPECT_NE(supportFile("System.acl").find(proxy_core::builtInRuleSets().defaultProxy),
            std::string::npos);
}

}  // namespace
}  // namespace corvelo
