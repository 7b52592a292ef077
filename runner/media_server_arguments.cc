/*
 * Turns the map of media server start arguments into command-line flags. Each key falls back to a
 * default when it is absent or has the wrong type, and a port or language given as unparsable
 * digits keeps its default and adds a warning.
 */
#include "runner/media_server_arguments.h"

#include <stdexcept>

#include "runner/channel_arguments.h"

MediaServerStart readMediaServerStart(const embedding::EncodableValue& value) {
  MediaServerStart start;
  std::string deviceName = "Corvelo Device";
  std::string sharePath = "/tmp";
  int32_t serverPort = 8200;
  std::string deviceId;
  int32_t language = 1;

  // A value that is no map yields all defaults.
  if (const auto* map = value.getIf<embedding::EncodableMap>()) {
    using channel_arguments::integer;
    using channel_arguments::text;
    if (auto v = text(*map, "deviceName")) deviceName = *v;
    if (auto v = text(*map, "sharePath")) {
      sharePath = *v;
      // Unlike shareFolder, start.sharePath is only filled when the caller gave one.
      start.sharePath = *v;
    }
    // An integer is taken first, then decimal text; for example, "8300" gives 8300.
    if (auto v = integer(*map, "serverPort")) {
      serverPort = *v;
    } else if (auto digits = text(*map, "serverPort")) {
      try {
        serverPort = channel_arguments::parseDecimal(*digits);
      } catch (const std::exception& error) {
        start.warnings.push_back(std::string("Failed to parse serverPort: ") + error.what());
      }
    }
    if (auto v = text(*map, "deviceId")) deviceId = *v;
    const auto* flag = map->find("languageIsCN");
    // A bool maps true to 1 and false to 0, so false gives "--language 0".
    if (flag != nullptr && flag->is<bool>()) {
      language = *flag->getIf<bool>() ? 1 : 0;
    } else if (auto v = integer(*map, "languageIsCN")) {
      language = *v;
    } else if (auto digits = text(*map, "languageIsCN")) {
      try {
        language = channel_arguments::parseDecimal(*digits);
      } catch (const std::exception& error) {
        start.warnings.push_back(std::string("Failed to parse languageIsCN: ") + error.what());
      }
    }
  }

  start.shareFolder = sharePath;
  start.serverPort = serverPort;
  auto& out = start.arguments;
  out.insert(out.end(), {"--devicename", deviceName});
  out.insert(out.end(), {"--sharepath", sharePath});
  out.insert(out.end(), {"--serverport", std::to_string(serverPort)});
  // An empty or missing deviceId leaves the flag out altogether.
  if (!deviceId.empty()) out.insert(out.end(), {"--deviceid", deviceId});
  out.insert(out.end(), {"--language", std::to_string(language)});
  return start;
}
