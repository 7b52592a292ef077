/*
 * Checks the pure text builders for the proxy core's files. defCfgText renders the main config as
 * one directive per line from a listen host, a port, a mode flag and a CoreConfigPaths bundle.
 * globalActionText, smartUserActionText, smartSystemBody and finalRuleText make rule-list texts
 * that are later joined together, and pacText makes the auto-config script. It also checks
 * writeFileAtomically and readFileIfExists in a temporary folder, RuleLine parsing, and the
 * kenablerules name helpers. A value holding a line break or NUL must either throw or be dropped,
 * never add lines to the output.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>

#include "fixtures/temp_dir.h"
#include "lib/utils/proxy_core/config_writer.h"
#include "lib/utils/proxy_core/rule_formats.h"

namespace corvelo::proxy_core {
namespace {

// Fixed path bundle shared by the config tests. The expected text shows the field order: support
// folder (confdir), template folder (templdir), log folder (logdir), then the two actionsfile
// paths.
CoreConfigPaths paths() {
  return CoreConfigPaths{
      "/home/u/.local/share/corvelo", "/opt/c/data/Resource/VererIvido.bundle/template", "/tmp",
      "/home/u/.local/share/corvelo/Default.acl", "/home/u/.local/share/corvelo/System.acl"};
}

// The whole text is compared, so directive order and the newline after the last line are both
// pinned. mmdbpath has no field of its own: it is templdir plus /geoip.dat.
TEST(ConfigTexts, DefCfgLineByLine) {
  const std::string expected =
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
      "confdir /home/u/.local/share/corvelo\n"
      "templdir /opt/c/data/Resource/VererIvido.bundle/template\n"
      "mmdbpath /opt/c/data/Resource/VererIvido.bundle/template/geoip.dat\n"
      "logdir /tmp\n"
      "actionsfile /home/u/.local/share/corvelo/Default.acl\n"
      "actionsfile /home/u/.local/share/corvelo/System.acl\n";
  EXPECT_EQ(defCfgText("127.0.0.1", 2022, true, paths()), expected);
  std::string smart = defCfgText("0.0.0.0", 3128, false, paths());
  EXPECT_NE(smart.find("\nlisten-address 0.0.0.0:3128\n"), std::string::npos);
  EXPECT_NE(smart.find("\nglobal-mode 0\n"), std::string::npos);
}

TEST(ConfigTexts, TemplateFolderFollowsLanguage) {
  // The flag picks templatecn instead of template, under VererIvido.bundle of the given resource
  // root.
  EXPECT_EQ(templateFolder("/r", false), "/r/VererIvido.bundle/template");
  EXPECT_EQ(templateFolder("/r", true), "/r/VererIvido.bundle/templatecn");
}

TEST(ConfigTexts, LineBreakingValuesNeverAddDirectives) {
  // An LF, a CR or an embedded NUL in the host throws std::invalid_argument instead of returning
  // text, so one value can never become two directives.
  EXPECT_THROW(defCfgText("127.0.0.1\ndebug 1", 2022, true, paths()), std::invalid_argument);
  EXPECT_THROW(defCfgText("127.0.0.1\r", 2022, true, paths()), std::invalid_argument);
  // The explicit length 11 keeps the NUL and the trailing x in the string; a plain C string would
  // end at the NUL.
  EXPECT_THROW(defCfgText(std::string("127.0.0.1\0x", 11), 2022, true, paths()),
               std::invalid_argument);
  auto bad = paths();
  // Path fields are checked the same way as the host.
  bad.supportDir = "/home/u/x\nactionsfile /etc/passwd";
  EXPECT_THROW(defCfgText("127.0.0.1", 2022, true, bad), std::invalid_argument);
}

// Sends the three private IPv4 ranges and the given domain DIRECT, then everything else to PROXY
// through the wildcard catch-all.
TEST(ConfigTexts, GlobalActionText) {
  EXPECT_EQ(globalActionText("sdk.example"),
            "{+forward-rule}\n"
            "IP-CIDR,10.0.0.0/8,DIRECT\n"
            "IP-CIDR,172.16.0.0/12,DIRECT\n"
            "IP-CIDR,192.168.0.0/16,DIRECT\n"
            "DOMAIN-SUFFIX,sdk.example,DIRECT\n"
            "DOMAIN-SUFFIX,*,PROXY\n");
  // A domain that would add a line of its own leaves its rule out.
  for (const char* bad : {"sdk.example\nDOMAIN-SUFFIX,*,REJECT", "a,PROXY", "x\r"}) {
    // A domain with a line break, a CR or a comma is dropped silently rather than throwing. The
    // other four rules stay as they are.
    EXPECT_EQ(globalActionText(bad),
              "{+forward-rule}\n"
              "IP-CIDR,10.0.0.0/8,DIRECT\n"
              "IP-CIDR,172.16.0.0/12,DIRECT\n"
              "IP-CIDR,192.168.0.0/16,DIRECT\n"
              "DOMAIN-SUFFIX,*,PROXY\n")
        << bad;
  }
}

TEST(ConfigTexts, SmartUserActionText) {
  // Stands in for the rules folder: it returns file text by name, or nullopt when there is no
  // entry. The ".." entry would return x, so its absence from the output proves that name is
  // skipped before any read.
  std::map<std::string, std::string> files = {{"A", "DOMAIN,a.example,PROXY\n"}, {"..", "x"}};
  UserRuleReader reader = [&](const std::string& name) -> std::optional<std::string> {
    auto it = files.find(name);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  // kenablerules "" is one empty name without a file.
  EXPECT_EQ(smartUserActionText(splitEnabledRuleNames(""), reader), "{+forward-rule}\n\n\n");
  // Names are split on #*# and trimmed. Each name with a file adds its text plus one newline, and
  // each name without a file adds two newlines. A then B therefore gives A's line followed by
  // three newlines.
  EXPECT_EQ(smartUserActionText(splitEnabledRuleNames("A#*#  B "), reader),
            "{+forward-rule}\nDOMAIN,a.example,PROXY\n\n\n\n");
  // Names that cannot be a file in the rules folder are skipped.
  EXPECT_EQ(smartUserActionText({"..", "../x", "a/b", "x\ny", std::string("n\0", 2), "A"}, reader),
            "{+forward-rule}\nDOMAIN,a.example,PROXY\n\n");
}

TEST(ConfigTexts, SystemBodyAndFinalRule) {
  // Each head domain becomes a DOMAIN-SUFFIX PROXY rule after the header. The second argument is
  // then appended exactly as given, blank lines included.
  EXPECT_EQ(smartSystemBody({"geo.example", "ip.example", "speed.example"}, "\nBLOCK\n\n"),
            "{+forward-rule}\n"
            "DOMAIN-SUFFIX,geo.example,PROXY\n"
            "DOMAIN-SUFFIX,ip.example,PROXY\n"
            "DOMAIN-SUFFIX,speed.example,PROXY\n"
            "\nBLOCK\n\n");
  // The leading newline separates the catch-all from whatever body comes before it. The flag picks
  // PROXY or DIRECT.
  EXPECT_EQ(finalRuleText(true), "\nDOMAIN-SUFFIX,*,PROXY\n");
  EXPECT_EQ(finalRuleText(false), "\nDOMAIN-SUFFIX,*,DIRECT\n");
  // Global mode with proxyfinal false: both catch-alls, with an empty line between them.
  EXPECT_TRUE((globalActionText("s.example") + finalRuleText(false))
                  .ends_with("DOMAIN-SUFFIX,*,PROXY\n\nDOMAIN-SUFFIX,*,DIRECT\n"));
}

TEST(ConfigTexts, PacScript) {
  // The script is compared whole, including the trailing space before each newline.
  const std::string expected =
      "function FindProxyForURL(url, host) { \n"
      "      if (isPlainHostName(host)|| shExpMatch(host, \"*.local\")) { \n"
      "        return \"DIRECT\"; \n"
      "        } \n"
      "      if (/^[0-9.]+$/.test(host)) { \n"
      "        if (isInNet(host, \"10.0.0.0\", \"255.0.0.0\") || \n"
      "            isInNet(host, \"172.16.0.0\", \"255.240.0.0\") || \n"
      "            isInNet(host, \"192.168.0.0\", \"255.255.0.0\") || \n"
      "            isInNet(host, \"127.0.0.0\", \"255.255.255.0\")) { \n"
      "        return \"DIRECT\"; \n"
      "      } \n"
      "      } \n"
      "      return \"PROXY 127.0.0.1:2022\"; \n"
      "    }";
  EXPECT_EQ(pacText(2022), expected);
  std::string other = pacText(3128);
  EXPECT_NE(other.find("return \"PROXY 127.0.0.1:3128\"; \n    }"), std::string::npos);
  // The script ends at the closing brace with no final newline.
  EXPECT_FALSE(other.ends_with("\n"));
}

TEST(ConfigTexts, AtomicWriteReplacesWholeOrNothing) {
  testing::TempDir dir;
  auto file = dir / "defCfg.conf";
  // Each write replaces the target whole, so after two writes the file holds only the second text.
  writeFileAtomically(file, "first\n");
  EXPECT_EQ(dir.read("defCfg.conf"), "first\n");
  writeFileAtomically(file, "second\n");
  EXPECT_EQ(dir.read("defCfg.conf"), "second\n");
  // A folder in the way of the rename: the write fails and the old content stays untouched.
  std::filesystem::create_directories(dir / "blocked.acl" / "inside");
  // A directory at the target path makes the replace fail with std::runtime_error, and a missing
  // parent folder fails the same way.
  EXPECT_THROW(writeFileAtomically(dir / "blocked.acl", "x"), std::runtime_error);
  EXPECT_THROW(writeFileAtomically(dir / "missing" / "f", "x"), std::runtime_error);
  // Only defCfg.conf and the blocked.acl folder may remain, which shows that failed writes clean
  // up their temporary file.
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u) << "no temporary file is left behind";
  // A missing file gives nullopt, not an error.
  EXPECT_EQ(readFileIfExists(dir / "nothing"), std::nullopt);
  EXPECT_EQ(readFileIfExists(file), "second\n");
  // What is no regular file where a rule file stands is refused at once, never waited on.
  ASSERT_EQ(::mkfifo((dir / "pipe.acl").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zeros.acl");
  // A FIFO, a symlink to a character device and a directory each throw, so a read can neither
  // block on a pipe nor stream /dev/zero.
  for (const char* name : {"pipe.acl", "zeros.acl", "blocked.acl"})
    EXPECT_THROW(readFileIfExists(dir / name), std::runtime_error) << name;
}

TEST(RuleFormats, ParseAndNames) {
  // A trailing CR is stripped, and text() rejoins the three comma fields without it.
  auto r = RuleLine::parse("DOMAIN-SUFFIX,example.com,PROXY\r");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text(), "DOMAIN-SUFFIX,example.com,PROXY");
  // A comment, an empty line, an unknown rule type, an unknown action or a missing action field
  // gives no rule.
  EXPECT_FALSE(RuleLine::parse("# DIRECT"));
  EXPECT_FALSE(RuleLine::parse(""));
  EXPECT_FALSE(RuleLine::parse("HOST,example.com,PROXY"));
  EXPECT_FALSE(RuleLine::parse("DOMAIN,example.com,ALLOW"));
  EXPECT_FALSE(RuleLine::parse("DOMAIN,example.com"));
  // Each name is trimmed, and a trailing #*# leaves an empty last name. Joining puts the separator
  // between names, so a leading empty name gives a leading #*#.
  EXPECT_EQ(splitEnabledRuleNames(" A #*#B#*#"), (std::vector<std::string>{"A", "B", ""}));
  EXPECT_EQ(joinEnabledRuleNames({"", "Default"}), "#*#Default");
  // Spaces and the empty name pass. A slash, a double dot anywhere in the name, or a CR fails.
  EXPECT_TRUE(isSafeRuleSetName("My rules"));
  EXPECT_TRUE(isSafeRuleSetName(""));
  EXPECT_FALSE(isSafeRuleSetName("a/b"));
  EXPECT_FALSE(isSafeRuleSetName("a..b"));
  EXPECT_FALSE(isSafeRuleSetName("a\rb"));
}

}  // namespace
}  // namespace corvelo::proxy_core
