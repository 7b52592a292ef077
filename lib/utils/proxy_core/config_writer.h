#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvelo::proxy_core {

inline constexpr std::string_view kDefCfgFile = "defCfg.conf";
inline constexpr std::string_view kDefaultAclFile = "Default.acl";
inline constexpr std::string_view kSystemAclFile = "System.acl";
inline constexpr std::string_view kPacFile = "auto.pac";
inline constexpr std::string_view kUserRulesFolder = "rules";
inline constexpr std::string_view kTemplateBundle = "VererIvido.bundle";

// The folders "defCfg.conf" names.
struct CoreConfigPaths {
  std::filesystem::path supportDir;
  std::filesystem::path templateDir;
  std::filesystem::path tempDir;
  std::filesystem::path defaultAcl;
  std::filesystem::path systemAcl;
};

// The template folder of the proxy core inside the resource folder.
std::filesystem::path templateFolder(const std::filesystem::path& resourceDir, bool chineseUser);

// The 23 lines of "defCfg.conf". Throws std::invalid_argument when the listen host or a path
// holds a line break or NUL, which would add directives of its own.
std::string defCfgText(std::string_view listenHost, int64_t httpPort, bool globalMode,
                       const CoreConfigPaths& paths);

// The six lines of the global action text. A `defSDKDomain` that would break its line (or holds
// ",") leaves its rule out instead of adding lines.
std::string globalActionText(std::string_view defSDKDomain);

// Reads one user rule set by name: its content, or none when the file does not exist.
using UserRuleReader = std::function<std::optional<std::string>(const std::string& name)>;

// The smart-mode "Default.acl": the header, then per enabled name its file content (a line
// feed when there is none) and a line feed. A name that cannot be a file name in the rules
// folder (see isSafeRuleSetName) is skipped.
std::string smartUserActionText(const std::vector<std::string>& enabledNames,
                                const UserRuleReader& reader);

// The smart-mode body of "System.acl": the header, one PROXY rule per head domain, then the
// selected built-in blocks.
std::string smartSystemBody(const std::vector<std::string>& headDomains,
                            std::string_view selectedBlocks);

// "\nDOMAIN-SUFFIX,*,PROXY\n" or "\nDOMAIN-SUFFIX,*,DIRECT\n".
std::string finalRuleText(bool proxyFinal);

// The 14-line PAC script sending everything but local hosts to 127.0.0.1:`httpPort`.
std::string pacText(int64_t httpPort);

// Writes `content` to a temporary file beside `path`, flushes it to disk and renames it over
// `path`, so a failed write leaves the earlier content. Throws std::runtime_error. The file is
// the user's alone (0600) unless another mode is given, whatever the umask.
inline constexpr unsigned kPrivateConfigMode = 0600;
// The PAC script, which a browser fetches over HTTP anyway, may stay readable.
inline constexpr unsigned kReadableConfigMode = 0644;
void writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                         unsigned mode = kPrivateConfigMode);

// The whole file as bytes, or none when it does not exist. Throws std::runtime_error when it
// exists but cannot be read.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path);

}  // namespace corvelo::proxy_core
