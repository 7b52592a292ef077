/*
 * Tests the rule editor against rule files in the support folder and the fake proxy control.
 * Coroutines are driven with runUntilDone and virtual time with runFor. The fixture opens a fresh
 * RuleEditor whose page services record event names, and whose notices are collected. Each test
 * writes files under rules/, opens the editor, acts on its fields, then checks the files on disk,
 * the stored "kenablerules" setting, the notices, and how many checkToReconnect calls reached the
 * proxy. A reconnect is asked after a change, so tests let 1ms pass before counting them.
 */
#include "lib/screens/rule_editor/rule_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "fake_proxy_control.h"
#include "lib/screens/rule_editor/rule_set_names.h"
#include "lib/utils/proxy_core/rule_formats.h"
#include "acceleration_test_base.h"

using namespace std::chrono_literals;
using embedding::EncodableMap;

namespace corvelo {
namespace {

namespace fs = std::filesystem;

class RuleEditorTest : public testing::AccelerationTestBase {
 protected:
  RuleEditorTest() {
    // The fake stamps each call with the fixture's virtual time, so recorded times follow runFor
    // and not the wall clock.
    proxy = std::make_shared<testing::FakeProxyControl>([this] { return time.elapsed(); });
  }
  RuleEditor& open() {
    // Each call builds a new editor and replaces any earlier one, so fields and selection start
    // fresh. The rule list is loaded before the editor is returned.
    PageServices services{proxy, [this](const std::string& e) { events.push_back(e); }};
    page = std::make_unique<RuleEditor>(services);
    page->onNotice = [this](const PageNotice& n) { notices.push_back(n); };
    runUntilDone(page->loadUserRules());
    return *page;
  }
  fs::path rules() const { return supportDir() / "rules"; }
  void writeRule(const std::string& file, const std::string& content) {
    writeSupportFile("rules/" + file, content);
  }
  std::string readRule(const std::string& file) { return supportFile("rules/" + file); }
  std::vector<std::string> sortedNames() const {
    auto names = page->names();
    std::sort(names.begin(), names.end());
    return names;
  }
  // Gives the 1-based position in names(), or -1 when the name is absent. It is 1-based because
  // index 0 is the system rules: with no files, selectedIndex() is 0 and names() is empty.
  int indexOf(const std::string& name) const {
    auto it = std::find(page->names().begin(), page->names().end(), name);
    return it == page->names().end() ? -1 : static_cast<int>(it - page->names().begin()) + 1;
  }
  // Returns "" when no notice came, so a comparison with a key fails rather than reading past the
  // end.
  std::string lastNotice() const { return notices.empty() ? "" : notices.back().text; }
  static std::string key(const char* k) {
    return std::string("network_acceleration.rule_editor_page.") + k;
  }

  std::shared_ptr<testing::FakeProxyControl> proxy;
  std::unique_ptr<RuleEditor> page;
  std::vector<std::string> events;
  std::vector<PageNotice> notices;
};

TEST_F(RuleEditorTest, NewFolderIsCreatedAndHoldsOnlyTheSystemRules) {
  open();
  EXPECT_TRUE(fs::is_directory(rules()));
  EXPECT_TRUE(page->names().empty());
  EXPECT_EQ(page->selectedIndex(), 0);
}

// Expected listing: only regular files ending in a lower-case ".txt" lose that one suffix
// ("a.txt.txt" gives "a.txt", "plain.txt" gives "plain"). "Upper.TXT" keeps its whole name. The
// .md file, the file in a subfolder and the folder named folder.txt are all left out.
TEST_F(RuleEditorTest, ListingKeepsTxtFilesAndRemovesOnlyTheFinalSuffix) {
  writeRule("a.txt.txt", "double");
  writeRule("Upper.TXT", "upper");
  writeRule("plain.txt", "p");
  writeRule("notes.md", "no");
  writeRule("sub/inner.txt", "no");
  fs::create_directories(rules() / "folder.txt");
  open();
  EXPECT_EQ(sortedNames(), (std::vector<std::string>{"Upper.TXT", "a.txt", "plain"}));
  // Deleting "a.txt" removes its own file, not another one.
  writeRule("a.txt", "other");
  // After the reload both "a.txt" (from a.txt.txt) and "a" (from a.txt) are listed, so the delete
  // has to map the name to exactly one file.
  runUntilDone(page->loadUserRules());
  runUntilDone(page->deleteRule("a.txt"));
  EXPECT_FALSE(fs::exists(rules() / "a.txt.txt"));
  EXPECT_EQ(readRule("a.txt"), "other");
  // An upper-case suffix opens empty and saving it writes a second file.
  runUntilDone(page->select(indexOf("Upper.TXT")));
  EXPECT_EQ(page->contentField, "");
  page->contentField = "x";
  runUntilDone(page->saveRuleContent());
  EXPECT_EQ(readRule("Upper.TXT.txt"), "x");
  EXPECT_EQ(readRule("Upper.TXT"), "upper");
}

TEST_F(RuleEditorTest, EnabledListAndToggle) {
  writeRule("A.txt", "DOMAIN,a.com,PROXY");
  writeRule("B.txt", "");
  // The stored names are joined by "#*#". " gone " has no file, so the first rewrite of the list
  // drops it.
  setString("kenablerules", "A#*# gone ");
  open();
  EXPECT_TRUE(page->enabled("A"));
  EXPECT_FALSE(page->enabled("B"));
  page->toggleRuleEnabled("B");
  // The reconnect after a toggle is deferred; 1ms of virtual time lets it run before the setting
  // and call count are read.
  runFor(1ms);
  auto stored = proxy_core::splitEnabledRuleNames(getString("kenablerules"));
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"A", "B"})) << "the name without a file is dropped";
  page->toggleRuleEnabled("A");
  page->toggleRuleEnabled("B");
  runFor(1ms);
  EXPECT_EQ(getString("kenablerules"), "");
  // Three toggles (B on, A off, B off) give three reconnect checks, one per change.
  EXPECT_EQ(proxy->count("checkToReconnect"), 3u);
}

TEST_F(RuleEditorTest, SwitchDefaultsAndSaving) {
  open();
  // Every system switch defaults on, except kProxyFinalKey, whose off state stands for a final
  // rule of DIRECT.
  for (const auto& s : RuleEditor::systemSwitches()) EXPECT_TRUE(page->switchOn(s.key)) << s.key;
  EXPECT_FALSE(page->switchOn(RuleEditor::kProxyFinalKey)) << "DIRECT";
  runUntilDone(page->saveSystemRule("blockads", false));
  runUntilDone(page->saveSystemRule("proxyfinal", true));
  EXPECT_FALSE(runUntilDone(AppSetting::getUserBoolConfig("blockads", true)));
  EXPECT_TRUE(runUntilDone(AppSetting::getUserBoolConfig("proxyfinal", false)));
  EXPECT_FALSE(page->switchOn("blockads"));
  EXPECT_TRUE(page->switchOn("proxyfinal"));
  runFor(1ms);
  // Each of the two system-rule saves asks for one reconnect and records one "saveSystemRule"
  // event.
  EXPECT_EQ(proxy->count("checkToReconnect"), 2u);
  EXPECT_EQ(events, (std::vector<std::string>{"saveSystemRule", "saveSystemRule"}));
}

TEST_F(RuleEditorTest, AddSelectsTheNewDisabledSet) {
  open();
  // The file takes the name exactly as typed, spaces included. Only a later save trims it.
  runUntilDone(page->addNewRule(" spaced "));
  EXPECT_TRUE(fs::exists(rules() / " spaced .txt")) << "the name as typed";
  EXPECT_EQ(page->selectedName(), " spaced ");
  EXPECT_EQ(page->selectedIndex(), indexOf(" spaced "));
  EXPECT_FALSE(page->enabled(" spaced "));
  EXPECT_EQ(events, std::vector<std::string>{"newRule"});
  EXPECT_EQ(proxy->count("checkToReconnect"), 0u) << "adding requests no reconnect";
  // Saving moves it to the trimmed name.
  page->contentField = "DOMAIN-SUFFIX,a.com,DIRECT";
  runUntilDone(page->saveRuleContent());
  EXPECT_FALSE(fs::exists(rules() / " spaced .txt"));
  EXPECT_EQ(readRule("spaced.txt"), "DOMAIN-SUFFIX,a.com,DIRECT");
  EXPECT_EQ(page->names(), std::vector<std::string>{"spaced"});
  EXPECT_EQ(lastNotice(), key("save_success"));
}

TEST_F(RuleEditorTest, AddingAnExistingNameKeepsItsFile) {
  writeRule("A.txt", "keep");
  open();
  runUntilDone(page->addNewRule("A"));
  EXPECT_EQ(lastNotice(), key("rule_exists"));
  EXPECT_EQ(readRule("A.txt"), "keep");
}

// Refused names include path separators, "..", a leading dot, the list separator "#*#", control
// characters and the empty name. A lone "#" or "*" and non-ASCII letters pass.
TEST_F(RuleEditorTest, NamesThatCannotBeFileNamesAreRefused) {
  struct Case {
    const char* name;
    bool refused;
  };
  for (const Case& c : std::vector<Case>{{"a/b", true},
                                         {"a\\b", true},
                                         {"..", true},
                                         {"a..b", true},
                                         {".hidden", true},
                                         {"a#*#b", true},
                                         {"tab\there", true},
                                         {"line\nbreak", true},
                                         {"", true},
                                         {"Gaming rules", false},
                                         {"规则 1", false},
                                         {"a.b", false},
                                         {"a#b*", false}})
    EXPECT_EQ(ruleSetNameError(c.name).has_value(), c.refused) << c.name;
  // Built with an explicit length of 3, because a plain literal would end the string at the NUL
  // byte.
  std::string withNul("a\0b", 3);
  EXPECT_TRUE(ruleSetNameError(withNul).has_value());

  open();
  // A path-like name must create nothing inside or outside the rules folder.
  runUntilDone(page->addNewRule("../escape"));
  EXPECT_EQ(lastNotice(), key("invalid_name"));
  EXPECT_FALSE(fs::exists(supportDir() / "escape.txt"));
  EXPECT_TRUE(page->names().empty());
  // Renaming to such a name is refused as well, and the set stays as it was.
  writeRule("A.txt", "a");
  runUntilDone(page->loadUserRules());
  runUntilDone(page->select(1));
  page->nameField = "../../A";
  runUntilDone(page->saveRuleContent());
  EXPECT_EQ(lastNotice(), key("invalid_name"));
  EXPECT_EQ(readRule("A.txt"), "a");
  // Neither refused action counts as a change, so no reconnect is asked.
  EXPECT_EQ(proxy->count("checkToReconnect"), 0u);
}

// A rename with edited content writes the new file and removes the old one, and the set keeps its
// list position. The stored enabled list still says "A", so the renamed set reads as disabled.
TEST_F(RuleEditorTest, RenameWithEditsLeavesOneFile) {
  writeRule("A.txt", "old");
  setString("kenablerules", "A");
  open();
  runUntilDone(page->select(1));
  EXPECT_EQ(page->contentField, "old");
  page->nameField = "B";
  page->contentField = "new";
  runUntilDone(page->saveRuleContent());
  EXPECT_FALSE(fs::exists(rules() / "A.txt"));
  EXPECT_EQ(readRule("B.txt"), "new");
  EXPECT_EQ(page->selectedName(), "B");
  EXPECT_EQ(page->selectedIndex(), 1);
  EXPECT_FALSE(page->enabled("B")) << "a renamed set is disabled";
  EXPECT_EQ(getString("kenablerules"), "A") << "the stored list is not rewritten";
  EXPECT_EQ(events, std::vector<std::string>{"saveRule"});
  runFor(1ms);
  EXPECT_EQ(proxy->count("checkToReconnect"), 1u);
}

// The rename target exists, so neither file changes, not even with the edited content.
TEST_F(RuleEditorTest, RenameOntoATakenNameChangesNothing) {
  writeRule("A.txt", "a");
  writeRule("B.txt", "b");
  open();
  runUntilDone(page->select(indexOf("A")));
  page->nameField = "B";
  page->contentField = "edited";
  runUntilDone(page->saveRuleContent());
  EXPECT_EQ(lastNotice(), key("rule_exists"));
  EXPECT_EQ(readRule("A.txt"), "a");
  EXPECT_EQ(readRule("B.txt"), "b");
}

// With index 0 (the system rules) selected, a save has no file to write and sends no notice. A
// name that trims to empty is skipped silently too. Only the final save under the same name
// writes, with one 2s success notice.
TEST_F(RuleEditorTest, SaveUnderTheSameNameAndBlankNames) {
  writeRule("A.txt", "a");
  open();
  page->contentField = "ignored";
  runUntilDone(page->saveRuleContent());
  EXPECT_TRUE(notices.empty()) << "the system rules have no file to save";
  runUntilDone(page->select(1));
  page->nameField = "   ";
  runUntilDone(page->saveRuleContent());
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(readRule("A.txt"), "a");
  page->nameField = "A";
  page->contentField = "DOMAIN,x.org,REJECT\n";
  runUntilDone(page->saveRuleContent());
  EXPECT_EQ(readRule("A.txt"), "DOMAIN,x.org,REJECT\n");
  EXPECT_EQ(notices, (std::vector<PageNotice>{{key("save_success"), 2s}}));
}

TEST_F(RuleEditorTest, AFailedWriteReportsSaveFailed) {
  writeRule("A.txt", "a");
  open();
  runUntilDone(page->select(1));
  // Putting a plain file where the rules folder was makes the write fail, which gives a 2s error
  // notice and no reconnect.
  fs::remove_all(rules());
  fs::create_directories(supportDir());
  std::ofstream(rules()) << "a file where the folder was";
  page->contentField = "x";
  runUntilDone(page->saveRuleContent());
  EXPECT_EQ(notices, (std::vector<PageNotice>{{key("save_failed"), 2s, PageNotice::Kind::Error}}));
  EXPECT_EQ(proxy->count("checkToReconnect"), 0u);
}

TEST_F(RuleEditorTest, DeleteSelectsTheSystemRules) {
  writeRule("A.txt", "a");
  open();
  runUntilDone(page->select(1));
  runUntilDone(page->deleteRule("A"));
  EXPECT_FALSE(fs::exists(rules() / "A.txt"));
  EXPECT_EQ(page->selectedIndex(), 0);
  EXPECT_TRUE(page->names().empty());
}

TEST_F(RuleEditorTest, LineGenerator) {
  struct Case {
    const char* type;
    const char* value;
    const char* line;  // "" adds nothing
  };
  for (const Case& c : std::vector<Case>{
           {"DOMAIN-SUFFIX", "https://www.example.com/path?q=1", "DOMAIN-SUFFIX,www.example.com,PROXY"},
           {"URL", "https://www.example.com/path", "URL,https://www.example.com/path,PROXY"},
           {"DOMAIN-SUFFIX", "HTTPS://Example.com/x", "DOMAIN-SUFFIX,HTTPS://Example.com/x,PROXY"},
           {"IP-CIDR", " 10.0.0.0/8 ", "IP-CIDR,10.0.0.0/8,PROXY"},
           {"DOMAIN-MATCH", "   ", ""},
       }) {
    // A fresh editor per case, so type, action and content from the previous case do not carry
    // over.
    open();
    page->generatorType = c.type;
    page->valueField = c.value;
    page->clickToAddOneRule();
    EXPECT_EQ(page->contentField, c.line) << c.value;
    EXPECT_EQ(page->valueField, std::string(c.line).empty() ? c.value : "") << c.value;
  }
  open();
  page->generatorAction = "REJECT";
  page->contentField = "GEOIP,CN,DIRECT\n";
  page->valueField = "ads.example";
  page->clickToAddOneRule();
  // A fresh editor defaults to DOMAIN-SUFFIX. A blank line separates the new rule from existing
  // content, even when that content already ends in a newline.
  EXPECT_EQ(page->contentField, "GEOIP,CN,DIRECT\n\nDOMAIN-SUFFIX,ads.example,REJECT");
  EXPECT_EQ(page->generatorAction, "REJECT") << "type and action stay as chosen";
  EXPECT_FALSE(fs::exists(rules() / "A.txt")) << "nothing written";
}

// A value with a line break would put a rule line of its own into the core's action file.
TEST_F(RuleEditorTest, GeneratorRefusesValuesThatBreakTheLine) {
  open();
  // A line break, a comma or a carriage return in the value would add fields or lines, so each is
  // refused with an error notice and the content stays empty.
  for (const char* value : {"a.com\nDOMAIN-SUFFIX,*,DIRECT", "a.com,DIRECT", "a\rb"}) {
    notices.clear();
    page->contentField = "";
    page->valueField = value;
    page->clickToAddOneRule();
    EXPECT_EQ(page->contentField, "") << value;
    EXPECT_EQ(notices, (std::vector<PageNotice>{
                           {key("invalid_rule_value"), 2s, PageNotice::Kind::Error}}))
        << value;
  }
}

// Saving and enabling reaches the core's files through the proxy service's rebuild.
TEST_F(RuleEditorTest, EnabledSetReachesDefaultAcl) {
  // With global mode off, the rebuild is expected to write the enabled set's lines into
  // Default.acl.
  setBool("globalMode", false);
  open();
  runUntilDone(page->addNewRule("Mine"));
  page->contentField = "DOMAIN-SUFFIX,mine.example,PROXY";
  runUntilDone(page->saveRuleContent());
  page->toggleRuleEnabled("Mine");
  runFor(1ms);
  // The rebuild is called directly, as the proxy service's connect would call it.
  runUntilDone(ServerCoreManager::buildAllHttpConfig());
  EXPECT_NE(supportFile("Default.acl").find("DOMAIN-SUFFIX,mine.example,PROXY"), std::string::npos);
}

TEST_F(RuleEditorTest, ARestartThatFailsAfterAChangeIsTold) {
  open();
  // A failed restart answer carries a reason and a port. "portInUse" must become the port_in_use
  // text, shown 8s as an error.
  proxy->reconnectAnswer =
      EncodableMap{{"success", false}, {"reason", "portInUse"}, {"port", int32_t{2022}}};
  runUntilDone(page->saveSystemRule("blockads", false));
  runFor(1ms);
  ASSERT_EQ(proxy->count("checkToReconnect"), 1u);
  EXPECT_EQ(notices, (std::vector<PageNotice>{
                         {"proxystatus.port_in_use", 8s, PageNotice::Kind::Error}}));
  // A restart that works, or nothing running, says nothing.
  notices.clear();
  // A successful answer and no answer (nothing was running) both stay silent.
  for (auto answer : {std::optional<EncodableMap>(EncodableMap{{"success", true}}),
                      std::optional<EncodableMap>()}) {
    proxy->reconnectAnswer = answer;
    runUntilDone(page->saveSystemRule("blockads", true));
    runFor(1ms);
  }
  EXPECT_TRUE(notices.empty());
}

}  // namespace
}  // namespace corvelo
