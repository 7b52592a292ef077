#pragma once

// What the local operator serves: the remote configuration with its server list, the model
// list, the texts and files the app fetches from the configuration host, and the AI reply.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvelo::local_operator {

// The relays' host name as the app forms it: label "127.0.1" + "01" (one host per server), a
// dot, and the domain "1": "127.0.101.1", a loopback address literal in its canonical form, so
// the formed names reach the relays without a name service, for every resolver (GIO refuses
// non-canonical forms such as "127.0.01.1").
constexpr const char* kRelayStem = "127.0.1";
constexpr const char* kRelayDomain = "1";
constexpr const char* kRelayAddress = "127.0.101.1";
std::string relayHostName();

// One relay server of the list.
struct RelayServer {
  int id = 0;
  std::string nameEn;
  std::string nameCn;
  int group = 0;  // 0 standard, 1 advanced, 2 super
  int port = 0;
};

// The servers the operator runs, without their ports.
std::vector<RelayServer> relayServers();
// The server list setting: twelve fields per record, records joined by ";".
std::string serverListText(const std::vector<RelayServer>& servers);

struct ContentAddresses {
  std::string configBase;   // the configuration host, for the texts and files
  std::string geoIpUrl;     // the direct IP lookup
  std::string speedTestUrl;
  std::vector<RelayServer> servers;
};

// "cfglinux.json": every pair becomes a setting of the app.
nlohmann::ordered_json remoteConfiguration(const ContentAddresses& addresses);
// "models.json": one model per provider type, all through the AI relay.
nlohmann::ordered_json modelList();
// The version of the model list that the configuration announces.
constexpr int kModelsVersion = 1;

// A file of the configuration host, by its path.
struct ServedFile {
  std::string path;
  std::string body;
  std::string contentType;
};
std::vector<ServedFile> configHostFiles();

// The one answer every AI provider streams, naming the API it stands in for.
std::string aiReply(const std::string& apiName);
// The answer cut at blanks into pieces of about `size` bytes, sent one event each.
std::vector<std::string> streamPieces(const std::string& text, size_t size = 24);

}  // namespace corvelo::local_operator
