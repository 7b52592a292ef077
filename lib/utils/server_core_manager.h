#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/async/scheduler.h"
#include "lib/core/async/task.h"
#include "lib/utils/proxy_core/server_list.h"

namespace corvelo {

using proxy_core::ServerRecordMap;

// The relay server list and its host naming, the current server, the proxy core's files and
// the built-in rule sets. Every operation reads the settings anew; the built-in rule sets are
// compiled in.
class ServerCoreManager {
 public:
  // --- Server list and host naming ---
  static Task<std::vector<ServerRecordMap>> getAllServersList();
  static Task<bool> isChineseUser();
  static Task<std::vector<ServerRecordMap>> getStandardServers();
  static Task<std::vector<ServerRecordMap>> getAdvancedServers();
  static Task<std::vector<ServerRecordMap>> getSuperServers();
  static Task<ServerRecordMap> getCurrentServer();
  // The record with `domain` added; an empty map when no record has the id.
  static Task<ServerRecordMap> getServerById(std::string id);
  static Task<std::string> getServerDomainWithSrv(ServerRecordMap record);
  static Task<std::string> getServerDomain(std::string suf, std::string num);
  static Task<std::string> getServerSufix(std::string suf, std::string num);
  static Task<std::string> getServerMainDomain();
  static Task<std::string> getInitServerMainDomain();
  static Task<int64_t> getUserIntId();

  // --- Proxy-core files; each answers after its file is completely written ---
  static Task<std::string> buildAllHttpConfig();
  static Task<std::string> getHttpCfgPath();
  static Task<std::string> buildSystemActionToFile();
  static Task<std::string> buildUserActionToFile();
  static Task<std::string> buildGlobalAction();
  static Task<std::string> buildSystemActionFile(std::string ids);
  static Task<std::string> getFinalRule();
  static Task<std::string> getUserActionFromFileName(std::string name);
  static Task<std::string> getUserActionFromFile(std::string path);
  static Task<std::string> buildPacFile(int64_t httpPort);
  static Task<void> checkFirstRun();

  // --- Built-in rule sets ---
  static Task<std::string> getDefaultRulesList();
  // From the sets compiled into the library.
  static std::string getSelectSytemRuleConfig(const std::string& ids);

  // --- Seams ---
  // How the host naming reaches the account service: whether it has finished initialising,
  // and the signed-in user's id (none when signed out). Start-up sets the account service's
  // (authServiceAccountAccess); until then, and after an access without functions, there is
  // no account service: ready and signed out.
  struct AccountAccess {
    std::function<bool()> initialized;
    std::function<std::optional<std::string>()> userId;
  };
  static void setAccountAccess(AccountAccess access);
  static const AccountAccess& accountAccess();
  // How long the naming waits for the account service before it names as signed out.
  static constexpr Duration kAccountWaitLimit = std::chrono::seconds(10);
  static constexpr Duration kAccountPollInterval = std::chrono::milliseconds(100);

  // Tests: the resource folder (an empty path: beside the executable again).
  static void setResourceDirForTesting(std::filesystem::path dir);
};

}  // namespace corvelo
