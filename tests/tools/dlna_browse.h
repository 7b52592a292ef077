#pragma once
// A minimal DLNA control point for tests: reads a media server's device description and walks
// its content directory with Browse requests, as a TV or phone on the network would.
#include <optional>
#include <string>
#include <vector>

namespace corvelo::testing {

struct DlnaItem {
  std::string title;
  std::string resourceUrl;  // the item's <res> address, empty when it has none
};

// A valid one-second, 8 kHz mono PCM sound, which a media server indexes as music.
std::string tinyWavFile();

// The ContentDirectory control URL named by http://127.0.0.1:port/rootDesc.xml, if any.
std::optional<std::string> contentDirectoryControlUrl(int port);

// Every item reachable from the root container ("0"), at most `maxDepth` containers deep.
std::vector<DlnaItem> browseAllItems(int port, const std::string& controlUrl, int maxDepth = 4);

}  // namespace corvelo::testing
