/*
 * Reads user settings to name relay servers and their host names, and writes the proxy core's rule
 * and configuration files into the support folder. Server lookups parse the server-list setting on
 * every call and filter it by group or id. Host naming needs a number for each user, taken from
 * the account service when it reports ready in time and otherwise from a first-use time stored
 * once. The file builders build on each other: buildAllHttpConfig first writes the system and user
 * rule files, then the main configuration that points at them. Blocking file work runs through
 * offload, and state shared across the process lives in function-local statics.
 */
#include "lib/utils/server_core_manager.h"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

#include "lib/core/async/offload.h"
#include "lib/core/async/timer.h"
#include "lib/core/deployment.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/common_util.h"
#include "lib/utils/private_paths.h"
#include "lib/utils/proxy_core/config_writer.h"
#include "lib/utils/proxy_core/host_naming.h"
#include "lib/utils/proxy_core/proxy_core_defaults.h"
#include "lib/utils/proxy_core/rule_formats.h"
#include "lib/utils/proxy_core/rule_sets.h"
#include "lib/utils/proxy_core/text_split.h"

namespace corvelo {

namespace pc = proxy_core;
namespace fs = std::filesystem;

namespace {

// Until start-up wires the account service in, there is none: ready and signed out.
ServerCoreManager::AccountAccess noAccountService() {
  // initialized reports true at once, so getUserIntId does not wait. userId gives no id, so host
  // naming falls back to the first-use time.
  return {[] { return true; }, []() -> std::optional<std::string> { return std::nullopt; }};
}

ServerCoreManager::AccountAccess& accountAccessSlot() {
  // One slot for the whole process, created on first use and replaced by setAccountAccess.
  static ServerCoreManager::AccountAccess access = noAccountService();
  return access;
}

fs::path& resourceDirOverride() {
  // Empty means no override, and resourceDir then asks CommonUtil.
  static fs::path dir;
  return dir;
}

// The first-use time being stored right now, so that namings overlapping its creation share
// the one value.
std::optional<int64_t>& initTimeInCreation() {
  // Holds a value only while setUserIntConfig is suspended, and is reset whether the store
  // succeeds or fails.
  static std::optional<int64_t> value;
  return value;
}

Task<fs::path> resourceDir() {
  if (!resourceDirOverride().empty()) co_return resourceDirOverride();
  std::string dir = co_await CommonUtil::getResourcePathDir();
  co_return fs::path(dir);
}

Task<fs::path> supportDir() {
  std::string dir = co_await CommonUtil::getSupportFilePathDir();
  co_return fs::path(dir);
}

Task<std::vector<ServerRecordMap>> serversOfGroup(std::string group) {
  std::vector<ServerRecordMap> picked;
  std::vector<ServerRecordMap> all = co_await ServerCoreManager::getAllServersList();
  // Groups are compared as strings; the three callers below ask for "0", "1" and "2".
  for (auto& record : all)
    if (record["group"] == group) picked.push_back(std::move(record));
  co_return picked;
}

// The jobs below are handed to offload from plain functions: a capturing lambda made inside a
// co_await expression is destroyed twice by the compiler this code base is built with.
Task<void> writeFile(fs::path path, std::string content, unsigned mode = pc::kPrivateConfigMode) {
  return offload([path = std::move(path), content = std::move(content), mode] {
    pc::writeFileAtomically(path, content, mode);
  });
}

Task<std::optional<std::string>> readIfExists(fs::path path) {
  return offload([path = std::move(path)] { return pc::readFileIfExists(path); });
}

Task<void> createFolders(fs::path path) {
  return offload([path = std::move(path)] { makePrivateFolder(path); });
}

Task<void> writeIntoNewFolder(fs::path folder, std::string name, std::string content) {
  return offload(
      [folder = std::move(folder), name = std::move(name), content = std::move(content)] {
        // The folder and the file are made in one job, so the write never runs before the folder
        // exists.
        makePrivateFolder(folder);
        pc::writeFileAtomically(folder / name, content);
      });
}

Task<std::string> readUserRuleFile(fs::path path) {
  std::optional<std::string> content = co_await readIfExists(path);
  // A missing file reads as a single line feed, not as empty text.
  co_return content ? *content : std::string("\n");
}

}  // namespace

// --- Server list and host naming ---

Task<bool> ServerCoreManager::isChineseUser() {
  std::string language = co_await AppSetting::getUserStringConfig("app_language", "en_US");
  // Any language containing "zh_" counts: "zh_CN" and "zh_TW" do, the default "en_US" does not.
  co_return language.find("zh_") != std::string::npos;
}

Task<std::vector<ServerRecordMap>> ServerCoreManager::getAllServersList() {
  bool chinese = co_await isChineseUser();
  std::string list =
      co_await AppSetting::getUserStringConfig("corvelsrvlists", pc::defaultServerListString());
  std::vector<ServerRecordMap> maps;
  for (const auto& record : pc::parseServerList(list)) maps.push_back(record.toMap(chinese));
  co_return maps;
}

Task<std::vector<ServerRecordMap>> ServerCoreManager::getStandardServers() {
  co_return co_await serversOfGroup("0");
}
Task<std::vector<ServerRecordMap>> ServerCoreManager::getAdvancedServers() {
  co_return co_await serversOfGroup("1");
}
Task<std::vector<ServerRecordMap>> ServerCoreManager::getSuperServers() {
  co_return co_await serversOfGroup("2");
}

Task<ServerRecordMap> ServerCoreManager::getCurrentServer() {
  std::string id = co_await AppSetting::getUserStringConfig("corvelserver", "1");
  co_return co_await getServerById(id);
}

Task<ServerRecordMap> ServerCoreManager::getServerById(std::string id) {
  std::vector<ServerRecordMap> all = co_await getAllServersList();
  for (auto& record : all) {
    // The first record with that id wins. Only the returned record gets a domain, which costs a
    // user-number lookup.
    if (record["id"] != id) continue;
    record["domain"] = co_await getServerDomain(record["suf"], record["num"]);
    co_return record;
  }
  // An empty map means there is no such id.
  co_return ServerRecordMap{};
}

Task<std::string> ServerCoreManager::getServerDomainWithSrv(ServerRecordMap record) {
  co_return co_await getServerDomain(record["suf"], record["num"]);
}

Task<std::string> ServerCoreManager::getServerDomain(std::string suf, std::string num) {
  int64_t u = co_await getUserIntId();
  std::string domains =
      co_await AppSetting::getUserStringConfig("srvdomains", pc::ProxyCoreDefaults::srvdomains());
  // usedDomain is passed only when it is stored, so a stored empty value stays distinct from none.
  std::optional<std::string> used;
  bool hasUsed = co_await AppSetting::isConfigExist("usedDomain");
  if (hasUsed) used = co_await AppSetting::getUserStringConfig("usedDomain", "");
  co_return pc::serverHostName(suf, num, u, domains, used);
}

Task<std::string> ServerCoreManager::getServerSufix(std::string suf, std::string num) {
  int64_t u = co_await getUserIntId();
  co_return pc::serverLabel(suf, num, u);
}

Task<std::string> ServerCoreManager::getServerMainDomain() {
  bool hasUsed = co_await AppSetting::isConfigExist("usedDomain");
  std::string domain;
  // A stored usedDomain wins, even an empty one. Otherwise the domain is picked from srvdomains by
  // user number.
  if (hasUsed) {
    domain = co_await AppSetting::getUserStringConfig("usedDomain", "");
  } else {
    domain = co_await getInitServerMainDomain();
  }
  co_return domain;
}

Task<std::string> ServerCoreManager::getInitServerMainDomain() {
  int64_t u = co_await getUserIntId();
  std::string domains =
      co_await AppSetting::getUserStringConfig("srvdomains", pc::ProxyCoreDefaults::srvdomains());
  co_return pc::pickDomain(domains, u);
}

Task<int64_t> ServerCoreManager::getUserIntId() {
  const AccountAccess& access = accountAccess();
  // The account service sets its flag once connected; past the bound the naming goes on as
  // signed out rather than hold every page that names a host.
  const int polls = static_cast<int>(kAccountWaitLimit / kAccountPollInterval);
  bool ready = access.initialized && access.initialized();
  for (int i = 0; !ready && i < polls; ++i) {
    co_await sleep(kAccountPollInterval);
    ready = access.initialized && access.initialized();
  }
  // A signed-in id becomes the number. An empty userId result falls through to the first-use time.
  if (ready && access.userId) {
    if (std::optional<std::string> id = access.userId()) co_return pc::userNumberFromId(*id);
  }
  // Once stored, the first-use time stays the number for every later naming.
  bool hasInitTime = co_await AppSetting::isConfigExist("kuserinittime");
  if (hasInitTime) {
    int64_t stored = co_await AppSetting::getUserIntConfig("kuserinittime", 0);
    co_return stored;
  }
  // A naming that arrives while another one is storing the time reuses that value instead of
  // taking a second clock reading.
  if (std::optional<int64_t> creating = initTimeInCreation()) co_return *creating;
  int64_t now = wallNowMillis();
  initTimeInCreation() = now;
  try {
    co_await AppSetting::setUserIntConfig("kuserinittime", now);
  } catch (...) {
    initTimeInCreation().reset();
    throw;
  }
  initTimeInCreation().reset();
  co_return now;
}

void ServerCoreManager::setAccountAccess(AccountAccess access) {
  // An access without an initialized callback restores the no-service default, so getUserIntId can
  // always call it.
  accountAccessSlot() = access.initialized ? std::move(access) : noAccountService();
}

const ServerCoreManager::AccountAccess& ServerCoreManager::accountAccess() {
  return accountAccessSlot();
}

void ServerCoreManager::setResourceDirForTesting(fs::path dir) {
  resourceDirOverride() = std::move(dir);
}

// --- Built-in rule sets ---

Task<std::string> ServerCoreManager::getDefaultRulesList() {
  pc::RuleSwitches switches{};
  // Each switch defaults to on and is read in id order under its key from kRuleSwitchKeys. With
  // nothing stored, all six are on.
  for (size_t id = 0; id < switches.size(); ++id) {
    std::string key(pc::kRuleSwitchKeys[id]);
    bool on = co_await AppSetting::getUserBoolConfig(key, true);
    switches[id] = on;
  }
  co_return pc::defaultRulesList(switches);
}

std::string ServerCoreManager::getSelectSytemRuleConfig(const std::string& ids) {
  // Synchronous, because the sets are compiled in and no file is read.
  return pc::selectSystemRuleConfig(ids, pc::builtInRuleSets(),
                                    pc::ProxyCoreDefaults::baseRuleDomain());
}

// --- Proxy-core files ---

Task<std::string> ServerCoreManager::getHttpCfgPath() {
  fs::path support = co_await supportDir();
  co_return (support / pc::kDefCfgFile).string();
}

Task<std::string> ServerCoreManager::buildGlobalAction() {
  std::string domain = co_await AppSetting::getUserStringConfig(
      "defSDKDomain", pc::ProxyCoreDefaults::defSDKDomain());
  co_return pc::globalActionText(domain);
}

Task<std::string> ServerCoreManager::getFinalRule() {
  bool proxyFinal = co_await AppSetting::getUserBoolConfig("proxyfinal", false);
  co_return pc::finalRuleText(proxyFinal);
}

Task<std::string> ServerCoreManager::buildSystemActionFile(std::string ids) {
  co_return pc::smartSystemBody(pc::ProxyCoreDefaults::systemHeadDomains(),
                                getSelectSytemRuleConfig(ids));
}

Task<std::string> ServerCoreManager::buildSystemActionToFile() {
  // Global mode writes the global action; otherwise it writes the blocks named by the switches.
  // The final rule is appended in both cases.
  bool global = co_await AppSetting::getUserBoolConfig("globalMode", true);
  std::string body;
  if (global) {
    body = co_await buildGlobalAction();
  } else {
    std::string ids = co_await getDefaultRulesList();
    body = co_await buildSystemActionFile(ids);
  }
  std::string finalRule = co_await getFinalRule();
  body += finalRule;
  fs::path support = co_await supportDir();
  fs::path path = support / pc::kSystemAclFile;
  // Written with writeFile's default private mode.
  co_await writeFile(path, std::move(body));
  co_return path.string();
}

Task<std::string> ServerCoreManager::getUserActionFromFile(std::string path) {
  co_return co_await readUserRuleFile(path);
}

Task<std::string> ServerCoreManager::getUserActionFromFileName(std::string name) {
  fs::path support = co_await supportDir();
  fs::path file = support / pc::kUserRulesFolder / (name + ".txt");
  co_return co_await readUserRuleFile(file);
}

Task<std::string> ServerCoreManager::buildUserActionToFile() {
  fs::path support = co_await supportDir();
  bool global = co_await AppSetting::getUserBoolConfig("globalMode", true);
  std::string text;
  if (global) {
    text = co_await buildGlobalAction();
  } else {
    fs::path rules = support / pc::kUserRulesFolder;
    // Created even when no rule is enabled, so the folder is there for the user's rule files.
    co_await createFolders(rules);
    std::string enabled = co_await AppSetting::getUserStringConfig("kenablerules", "");
    auto names = pc::splitEnabledRuleNames(enabled);
    // Read one after another, in the order of the names.
    std::map<std::string, std::optional<std::string>> contents;
    for (const auto& name : names) {
      // Unsafe names and repeats are not read, and the lookup below returns none for the unsafe
      // ones. The full name list, repeats included, still goes to smartUserActionText.
      if (!pc::isSafeRuleSetName(name) || contents.contains(name)) continue;
      fs::path file = rules / (name + ".txt");
      std::optional<std::string> content = co_await readIfExists(file);
      contents[name] = std::move(content);
    }
    text = pc::smartUserActionText(names, [&contents](const std::string& name) {
      auto it = contents.find(name);
      return it == contents.end() ? std::nullopt : it->second;
    });
  }
  fs::path path = support / pc::kDefaultAclFile;
  co_await writeFile(path, std::move(text));
  co_return path.string();
}

Task<std::string> ServerCoreManager::buildAllHttpConfig() {
  std::string host = co_await AppSetting::getUserStringConfig("listenHost", "127.0.0.1");
  int64_t port = co_await AppSetting::getUserIntConfig("httpPort", 2022);
  bool global = co_await AppSetting::getUserBoolConfig("globalMode", true);
  // The two rule files are written first because the configuration refers to their paths.
  std::string systemAcl = co_await buildSystemActionToFile();
  std::string defaultAcl = co_await buildUserActionToFile();
  bool chinese = co_await isChineseUser();
  fs::path support = co_await supportDir();
  fs::path resources = co_await resourceDir();
  std::string temp = co_await CommonUtil::getTempFilePathDir();
  pc::CoreConfigPaths paths;
  paths.supportDir = support;
  // The template folder is chosen by the user's language.
  paths.templateDir = pc::templateFolder(resources, chinese);
  paths.tempDir = temp;
  paths.defaultAcl = defaultAcl;
  paths.systemAcl = systemAcl;
  std::string text = pc::defCfgText(host, port, global, paths);
  fs::path path = paths.supportDir / pc::kDefCfgFile;
  co_await writeFile(path, std::move(text));
  co_return path.string();
}

Task<std::string> ServerCoreManager::buildPacFile(int64_t httpPort) {
  fs::path support = co_await supportDir();
  fs::path path = support / pc::kPacFile;
  // The PAC file gets the readable mode, unlike the private mode of the other files.
  co_await writeFile(path, pc::pacText(httpPort), pc::kReadableConfigMode);
  co_return path.string();
}

Task<void> ServerCoreManager::checkFirstRun() {
  bool firstRun = co_await AppSetting::getUserBoolConfig("firstRun", true);
  if (!firstRun) co_return;
  // Stored first, so a failed import is not tried again.
  co_await AppSetting::setUserBoolConfig("firstRun", false);
  fs::path support = co_await supportDir();
  // A Default.acl in a folder beside the support folder is copied in as the user rule set named
  // Default.
  fs::path old = support.parent_path() / "Valdrimo" / "cfg" / "Default.acl";
  std::optional<std::string> text = co_await readIfExists(old);
  // With nothing to import, the first-run flag is already cleared, so this check does not run
  // again.
  if (!text) co_return;
  fs::path rules = support / pc::kUserRulesFolder;
  try {
    co_await writeIntoNewFolder(rules, "Default.txt", *text);
  } catch (const std::exception&) {
    // The import is a courtesy: a failed copy is not reported.
  }
  // Runs whether or not the copy succeeded. Default is appended only when it is not yet enabled,
  // and existing names keep their order.
  std::string enabled = co_await AppSetting::getUserStringConfig("kenablerules", "");
  auto names = pc::splitEnabledRuleNames(enabled);
  if (std::find(names.begin(), names.end(), "Default") == names.end()) {
    names.push_back("Default");
    co_await AppSetting::setUserStringConfig("kenablerules", pc::joinEnabledRuleNames(names));
  }
}

}  // namespace corvelo
