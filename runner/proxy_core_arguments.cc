/*
 * Turns the argument map of a "startProxy" call into a ProxyCoreStart. readProxyCoreStart reads
 * typed values through the channel_arguments helpers and keeps the values the caller may store
 * back. It then builds the core's option list in a fixed order. intOrDecimal lets port and type
 * arrive either as numbers or as decimal text, and it records a warning instead of failing.
 */
#include "runner/proxy_core_arguments.h"

#include <stdexcept>

#include "runner/channel_arguments.h"

namespace {

using channel_arguments::integer;
using channel_arguments::text;

// An int, or decimal text; a conversion error leaves the value at 0 and adds a warning.
int32_t intOrDecimal(const embedding::EncodableMap& map, const char* key, const char* what,
                     std::vector<std::string>& warnings) {
  // An integer entry wins, and text is parsed only when the key holds no integer. A key that holds
  // neither, or text that fails to parse, yields 0.
  if (auto number = integer(map, key)) return *number;
  if (auto digits = text(map, key)) {
    try {
      return channel_arguments::parseDecimal(*digits);
    } catch (const std::exception& error) {
      warnings.push_back(std::string("Failed to convert ") + what +
                         " string to int: " + error.what());
    }
  }
  return 0;
}

}  // namespace

ProxyCoreStart readProxyCoreStart(const embedding::EncodableValue& value,
                                  int32_t storedRemotePort) {
  ProxyCoreStart start;
  // Set before the map check, so a call whose arguments are not a map still carries the stored
  // port.
  start.socksPort = storedRemotePort;
  const auto* map = value.getIf<embedding::EncodableMap>();
  if (map == nullptr) return start;
  start.argumentsAreMap = true;

  std::string listenHost = "127.0.0.1";
  std::string domain;
  std::string httpCfgPath;
  if (auto v = integer(*map, "usepac")) start.usepac = *v;
  if (auto v = text(*map, "listenHost")) {
    listenHost = *v;
    start.listenHost = *v;
  }
  if (auto v = text(*map, "domain")) domain = *v;
  const int32_t port = intOrDecimal(*map, "port", "port", start.warnings);
  const int32_t type = intOrDecimal(*map, "type", "type", start.warnings);
  if (auto v = text(*map, "httpCfgPath")) httpCfgPath = *v;
  if (auto v = text(*map, "userid")) start.userid = *v;
  if (auto v = integer(*map, "httpPort")) start.httpPort = *v;
  if (auto v = integer(*map, "socksPort")) {
    start.socksPort = *v;
    start.givenSocksPort = *v;
  }

  auto& out = start.arguments;
  out.insert(out.end(), {"--type", std::to_string(type)});
  if (!domain.empty()) out.insert(out.end(), {"--host", domain});
  if (port > 0) out.insert(out.end(), {"--host-port", std::to_string(port)});
  // A listenHost given as empty text drops --local altogether.
  if (!listenHost.empty()) out.insert(out.end(), {"--local", listenHost});
  out.insert(out.end(), {"--local-port", std::to_string(start.socksPort)});
  if (start.usepac == 1) {
    out.insert(out.end(), {"--pac", "1"});
    // pacFilePath is read only when PAC is on, so it stays unset otherwise.
    start.pacFilePath = text(*map, "pacFilePath");
  }
  if (!httpCfgPath.empty()) out.insert(out.end(), {"--httpcfgfile", httpCfgPath});
  if (start.httpPort > 0) out.insert(out.end(), {"--http-port", std::to_string(start.httpPort)});
  // The share options come only with a non-empty shareHost, and sharePort is read as a wide
  // integer.
  if (auto shareHost = text(*map, "shareHost"); shareHost && !shareHost->empty()) {
    out.insert(out.end(), {"--share-host", *shareHost});
    if (auto v = channel_arguments::wideInteger(*map, "sharePort")) {
      out.insert(out.end(), {"--share-port", std::to_string(*v)});
    }
    if (auto v = text(*map, "shareUser")) out.insert(out.end(), {"--share-user", *v});
    if (auto v = text(*map, "sharePass")) out.insert(out.end(), {"--share-pass", *v});
  }
  if (!start.userid.empty()) out.insert(out.end(), {"--userid", start.userid});
  return start;
}
