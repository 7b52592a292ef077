/*
 * Implements RuleEditor. It loads the user rule sets from the support folder's rules folder, and
 * reads, creates, renames, saves and deletes their files on a worker through offload. It stores
 * the enabled list and the built-in switches as user settings, and asks the proxy to restart after
 * each change. Every coroutine takes a lifetime token first and stops after an await once the
 * editor is gone. Index 0 stands for the system rules and index n for names_[n-1]. File methods
 * return at once until loadUserRules has set rulesFolder_.
 */
#include "lib/screens/rule_editor/rule_editor.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

#include "lib/core/async/offload.h"
#include "lib/screens/rule_editor/rule_set_names.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/common_util.h"
#include "lib/utils/private_paths.h"
#include "lib/utils/proxy_core/config_writer.h"
#include "lib/utils/proxy_core/rule_formats.h"
#include "lib/utils/proxy_core/text_split.h"

namespace corvelo {

namespace fs = std::filesystem;

namespace {

// Used on the name and value fields before they are checked or saved.
std::string trimmedText(const std::string& text) {
  return std::string(proxy_core::trimWhiteSpace(text));
}

// Prefix of every notice text key.
constexpr const char* kTexts = "network_acceleration.rule_editor_page.";

// The rule-set files of the folder, in listing order; creates the folder when missing.
std::vector<std::string> listRuleSets(const fs::path& folder) {
  // The folder is made first; a listing error throws out to loadUserRules, which catches it.
  makePrivateFolder(folder);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string file = entry.path().filename().string();
    // Skips anything that is not a regular file or has no rule-set file name; a name that comes
    // out empty is skipped as well.
    if (!entry.is_regular_file() || !isRuleSetFileName(file)) continue;
    std::string name = ruleSetNameOfFile(file);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

// The host of an http or https URL; none when it does not parse or names no host.
std::optional<std::string> urlHost(const std::string& value) {
  GUri* uri = g_uri_parse(value.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return std::nullopt;
  const char* host = g_uri_get_host(uri);
  std::optional<std::string> answer;
  if (host && *host) answer = host;
  g_uri_unref(uri);
  return answer;
}

}  // namespace

// All six built-in switches default to on; their order is the order of the rows on the system
// card.
const std::vector<RuleEditor::SystemSwitch>& RuleEditor::systemSwitches() {
  static const std::vector<SystemSwitch> switches{
      {"default", true, "default_proxy_list", "default_proxy_desc"},
      {"blockads", true, "block_ads", "block_ads_desc"},
      {"directcn", true, "direct_cn", "direct_cn_desc"},
      {"proxyus", true, "proxy_us", "proxy_us_desc"},
      {"proxyuk", true, "proxy_uk", "proxy_uk_desc"},
      {"proxyjp", true, "proxy_jp", "proxy_jp_desc"},
  };
  return switches;
}

const std::vector<std::string>& RuleEditor::generatorTypes() {
  static const std::vector<std::string> types{"DOMAIN-SUFFIX", "DOMAIN-MATCH", "URL", "IP-CIDR",
                                              "GEOIP"};
  return types;
}

const std::vector<std::string>& RuleEditor::generatorActions() {
  static const std::vector<std::string> actions{"PROXY", "DIRECT", "REJECT"};
  return actions;
}

RuleEditor::RuleEditor(PageServices services) : services_(std::move(services)) {}

RuleEditor::~RuleEditor() {
  lifetime_.end();
}

void RuleEditor::changed() {
  if (onChanged) onChanged();
}

void RuleEditor::notice(const std::string& key) {
  // The key's ending decides the kind: "save_success" is shown as info, while "rule_exists" or
  // "save_failed" is shown as an error.
  bool failure = key.ends_with("save_failed") || key.ends_with("rule_exists") ||
                 key.ends_with("invalid_name") || key.ends_with("invalid_rule_value");
  if (onNotice)
    onNotice({tr(kTexts + key), std::chrono::seconds(2),
              failure ? PageNotice::Kind::Error : PageNotice::Kind::Info});
}

fs::path RuleEditor::fileOf(const std::string& name) const {
  // Dereferences rulesFolder_, so each caller checks it first.
  return *rulesFolder_ / (name + ".txt");
}

bool RuleEditor::enabled(const std::string& name) const {
  auto it = std::find_if(enabled_.begin(), enabled_.end(),
                         [&](const auto& entry) { return entry.first == name; });
  // A name that was never recorded counts as enabled.
  return it == enabled_.end() || it->second;
}

bool RuleEditor::switchOn(const std::string& key) const {
  // The stored value wins; otherwise the final rule defaults to off, a built-in switch to its
  // default, and any unknown key to off.
  auto it = switches_.find(key);
  if (it != switches_.end()) return it->second;
  if (key == kProxyFinalKey) return false;
  for (const auto& s : systemSwitches())
    if (key == s.key) return s.defaultValue;
  return false;
}

void RuleEditor::applyRuleChanges() {
  spawn(reconnect());
}

Task<void> RuleEditor::reconnect() {
  LifetimeToken alive = lifetime_.token();
  auto proxy = services_.proxy;
  if (!proxy) co_return;
  // A running proxy starts again with the new rules; one that cannot is the page's to tell.
  std::string failure = co_await restartFailureText(proxy);
  // An empty text means there is no failure to show; a notice is also skipped once the editor is
  // gone.
  if (!alive || failure.empty() || !onNotice) co_return;
  onNotice({failure, std::chrono::seconds(8), PageNotice::Kind::Error});
}

Task<void> RuleEditor::loadUserRules() {
  LifetimeToken alive = lifetime_.token();
  try {
    // The settings are read one after the other, and the members are assigned only after the last
    // await. An exception, or an editor that was destroyed, leaves the earlier state untouched.
    std::string support = co_await CommonUtil::getSupportFilePathDir();
    fs::path folder = fs::path(support) / proxy_core::kUserRulesFolder;
    auto list = [folder] { return listRuleSets(folder); };
    std::vector<std::string> names = co_await offload(std::move(list));
    std::string enabledText = co_await AppSetting::getUserStringConfig("kenablerules", "");
    std::map<std::string, bool> switches;
    for (const auto& s : systemSwitches())
      switches[s.key] = co_await AppSetting::getUserBoolConfig(s.key, s.defaultValue);
    switches[kProxyFinalKey] = co_await AppSetting::getUserBoolConfig(kProxyFinalKey, false);
    if (!alive) co_return;
    rulesFolder_ = folder;
    names_ = std::move(names);
    // For example, with names {a, b} and a settings text naming only b, a is off and b is on.
    // Known entries are updated in place so their order is kept.
    std::vector<std::string> pieces = proxy_core::splitEnabledRuleNames(enabledText);
    for (const std::string& name : names_) {
      bool on = std::find(pieces.begin(), pieces.end(), name) != pieces.end();
      auto it = std::find_if(enabled_.begin(), enabled_.end(),
                             [&](const auto& entry) { return entry.first == name; });
      if (it == enabled_.end()) {
        enabled_.emplace_back(name, on);
      } else {
        it->second = on;
      }
    }
    // Entries whose files are gone are dropped.
    std::erase_if(enabled_, [&](const auto& entry) {
      return std::find(names_.begin(), names_.end(), entry.first) == names_.end();
    });
    // The selection is kept while it is still in 0..size. Deleting the last set while it was
    // selected gives an index past the end, which resets to 0.
    if (selectedIndex_ < 0 || selectedIndex_ > static_cast<int>(names_.size())) selectedIndex_ = 0;
    switches_ = std::move(switches);
    changed();
    // The system rules (index 0) have no file to read.
    if (selectedIndex_ > 0) co_await loadRuleContent(names_[selectedIndex_ - 1]);
  } catch (const std::exception&) {
    // A folder that cannot be made or listed leaves the page as far as it got.
  }
}

Task<void> RuleEditor::select(int index) {
  // Out-of-range indexes are ignored and leave the selection as it was.
  if (index < 0 || index > static_cast<int>(names_.size())) co_return;
  selectedIndex_ = index;
  changed();
  if (index > 0) {
    std::string name = names_[index - 1];
    co_await loadRuleContent(name);
  }
}

Task<void> RuleEditor::loadRuleContent(std::string name) {
  if (!rulesFolder_) co_return;
  LifetimeToken alive = lifetime_.token();
  // Set before the read, so saveRuleContent compares the name field against the set that was
  // actually loaded.
  selectedName_ = name;
  nameField = name;
  fs::path file = fileOf(name);
  std::string content;
  try {
    // A missing file gives empty content; a read that throws also ends with empty content.
    auto read = [file] { return proxy_core::readFileIfExists(file).value_or(""); };
    content = co_await offload(std::move(read));
  } catch (const std::exception&) {
    content.clear();
  }
  if (!alive) co_return;
  contentField = std::move(content);
  changed();
}

Task<void> RuleEditor::addNewRule(std::string name) {
  if (!rulesFolder_ || name.empty()) co_return;
  LifetimeToken alive = lifetime_.token();
  // Invalid names are refused before any file is touched.
  if (auto error = ruleSetNameError(name)) {
    notice("invalid_name");
    co_return;
  }
  fs::path file = fileOf(name);
  try {
    // The existence check and the write run together on the worker; an existing file gives a
    // rule_exists notice instead.
    auto create = [file] {
      if (fs::exists(file)) return false;
      proxy_core::writeFileAtomically(file, "");
      return true;
    };
    bool created = co_await offload(std::move(create));
    if (!alive) co_return;
    if (!created) {
      notice("rule_exists");
      co_return;
    }
    co_await loadUserRules();
    if (!alive) co_return;
    if (services_.logEvent) services_.logEvent("newRule");
    auto at = std::find(names_.begin(), names_.end(), name);
    // The new set is selected by its position in the reloaded list, plus one for the system entry.
    if (at != names_.end()) selectedIndex_ = static_cast<int>(at - names_.begin()) + 1;
    contentField.clear();
    nameField = name;
    selectedName_ = name;
    changed();
  } catch (const std::exception&) {
    // Not writable: nothing was added.
  }
}

Task<void> RuleEditor::saveRuleContent() {
  // Only with a user rule set selected; the system rules have nothing to save.
  if (!rulesFolder_ || selectedIndex_ < 1 || selectedIndex_ > static_cast<int>(names_.size()))
    co_return;
  LifetimeToken alive = lifetime_.token();
  std::string newName = trimmedText(nameField);
  if (newName.empty()) co_return;
  std::string content = contentField;
  // A rename happens when the trimmed field differs from the loaded name; for example, loaded
  // "work" with the field " home " writes home.txt and removes work.txt.
  bool renaming = selectedName_ && *selectedName_ != newName;
  try {
    if (renaming) {
      if (ruleSetNameError(newName)) {
        notice("invalid_name");
        co_return;
      }
      fs::path from = fileOf(*selectedName_);
      fs::path to = fileOf(newName);
      auto move = [from, to, content] {
        if (fs::exists(to)) return false;
        // The new file is complete before the old one goes, so a failure loses nothing.
        proxy_core::writeFileAtomically(to, content);
        std::error_code ignored;
        fs::remove(from, ignored);
        return true;
      };
      bool moved = co_await offload(std::move(move));
      if (!alive) co_return;
      if (!moved) {
        notice("rule_exists");
        co_return;
      }
      selectedName_ = newName;
      if (services_.logEvent) services_.logEvent("saveRule");
      co_await loadUserRules();
      if (!alive) co_return;
      auto at = std::find(names_.begin(), names_.end(), newName);
      if (at != names_.end()) selectedIndex_ = static_cast<int>(at - names_.begin()) + 1;
      nameField = newName;
      contentField = content;
      selectedName_ = newName;
      changed();
    } else {
      // Without a rename, the content goes to the selected set's own file.
      fs::path file = fileOf(names_[selectedIndex_ - 1]);
      auto write = [file, content] { proxy_core::writeFileAtomically(file, content); };
      co_await offload(std::move(write));
      if (!alive) co_return;
    }
  } catch (const std::exception&) {
    // Any exception from the write or the rename gives save_failed, and the proxy is not
    // restarted.
    if (alive) notice("save_failed");
    co_return;
  }
  // Reached only after a successful write or rename.
  applyRuleChanges();
  notice("save_success");
}

Task<void> RuleEditor::deleteRule(std::string name) {
  if (!rulesFolder_) co_return;
  LifetimeToken alive = lifetime_.token();
  fs::path file = fileOf(name);
  try {
    auto remove = [file] { fs::remove(file); };
    co_await offload(std::move(remove));
    if (!alive) co_return;
    co_await loadUserRules();
    if (!alive) co_return;
    // After a delete, the system rules are selected.
    selectedIndex_ = 0;
    changed();
  } catch (const std::exception&) {
    // Not removable: the list stays as it was.
  }
}

void RuleEditor::toggleRuleEnabled(const std::string& name) {
  // A name with no entry counts as enabled, so its first toggle turns it off.
  bool now = !enabled(name);
  auto it = std::find_if(enabled_.begin(), enabled_.end(),
                         [&](const auto& entry) { return entry.first == name; });
  if (it == enabled_.end()) {
    enabled_.emplace_back(name, now);
  } else {
    it->second = now;
  }
  std::vector<std::string> on;
  for (const auto& [entry, isOn] : enabled_)
    if (isOn) on.push_back(entry);
  // The whole enabled list is stored as one setting, in enabled_ order.
  spawn(AppSetting::setUserStringConfig("kenablerules", proxy_core::joinEnabledRuleNames(on)));
  changed();
  applyRuleChanges();
}

Task<void> RuleEditor::saveSystemRule(std::string key, bool value) {
  LifetimeToken alive = lifetime_.token();
  if (services_.logEvent) services_.logEvent("saveSystemRule");
  // Updated before the setting is written, so switchOn already gives the new value.
  switches_[key] = value;
  co_await AppSetting::setUserBoolConfig(key, value);
  if (!alive) co_return;
  changed();
  applyRuleChanges();
}

void RuleEditor::clickToAddOneRule() {
  std::string value = trimmedText(valueField);
  if (value.empty()) return;
  if (generatorType != "URL" && (value.starts_with("http://") || value.starts_with("https://"))) {
    if (auto host = urlHost(value)) value = *host;
  }
  std::string line = proxy_core::ruleLineText(generatorType, value, generatorAction);
  if (line.empty()) {
    // A value with a line break or a "," would make more than one rule of the line.
    notice("invalid_rule_value");
    return;
  }
  line.pop_back();  // the line feed; the content gets one between lines, none at its end
  // For example, content "A" plus the line "B" gives "A\nB".
  contentField = contentField.empty() ? line : contentField + "\n" + line;
  valueField.clear();
  changed();
}

}  // namespace corvelo
