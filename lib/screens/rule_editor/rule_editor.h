#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/screens/acceleration/page_notice.h"
#include "lib/screens/acceleration/proxy_control.h"

namespace corvelo {

// The rule editor's behaviour: the user rule sets (one "<name>.txt" each in the rules folder),
// which of them are enabled, the switches of the built-in sets and the final rule. Every
// change that alters what the core applies asks the proxy service to reconnect a running
// core. No widgets; the view keeps the three text fields here in step with its entries.
class RuleEditor {
 public:
  // A switch of the built-in rules: its setting, default and texts.
  struct SystemSwitch {
    const char* key;
    bool defaultValue;
    const char* titleKey;
    const char* descriptionKey;
  };
  static const std::vector<SystemSwitch>& systemSwitches();
  static constexpr const char* kProxyFinalKey = "proxyfinal";
  static const std::vector<std::string>& generatorTypes();
  static const std::vector<std::string>& generatorActions();

  explicit RuleEditor(PageServices services);
  ~RuleEditor();
  RuleEditor(const RuleEditor&) = delete;
  RuleEditor& operator=(const RuleEditor&) = delete;

  Task<void> loadUserRules();
  // Selects the system rules (0) or the n-th rule set, loading its file.
  Task<void> select(int index);
  Task<void> addNewRule(std::string name);
  Task<void> saveRuleContent();
  Task<void> deleteRule(std::string name);
  void toggleRuleEnabled(const std::string& name);
  Task<void> saveSystemRule(std::string key, bool value);
  // The line generator's add: one rule line appended to the content field.
  void clickToAddOneRule();

  // --- State ---
  int selectedIndex() const { return selectedIndex_; }
  const std::vector<std::string>& names() const { return names_; }
  bool enabled(const std::string& name) const;
  bool switchOn(const std::string& key) const;
  const std::optional<std::string>& selectedName() const { return selectedName_; }
  const std::optional<std::filesystem::path>& rulesFolder() const { return rulesFolder_; }

  // The fields, as the view shows and edits them.
  std::string nameField;
  std::string contentField;
  std::string valueField;
  std::string generatorType = "DOMAIN-SUFFIX";
  std::string generatorAction = "PROXY";

  std::function<void()> onChanged;
  std::function<void(const PageNotice&)> onNotice;

 private:
  Task<void> loadRuleContent(std::string name);
  std::filesystem::path fileOf(const std::string& name) const;
  void applyRuleChanges();
  Task<void> reconnect();
  void changed();
  void notice(const std::string& key);

  PageServices services_;
  int selectedIndex_ = 0;
  std::optional<std::filesystem::path> rulesFolder_;
  std::vector<std::string> names_;
  std::vector<std::pair<std::string, bool>> enabled_;  // in the order loads first met them
  std::map<std::string, bool> switches_;
  std::optional<std::string> selectedName_;
  Lifetime lifetime_;
};

}  // namespace corvelo
