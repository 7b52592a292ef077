#pragma once

#include <string>
#include <utility>
#include <vector>

// The desktop proxy setting as the desktop's own tools print it, and the rule that tells this
// host's proxy from a setting the user made: only a setting that still names our proxy is ever
// put back, so the user's own is never overwritten.
namespace desktop_proxy {

// Each key a set writes with its value as the tool printed it (GNOME: GVariant text such as
// 'manual' or 8080; KDE: the plain text), in the order they are written back.
using Setting = std::vector<std::pair<std::string, std::string>>;

// What this host's proxy is reached by. A setting naming 127.0.0.1 with one of these ports, or
// one of these PAC addresses, is ours.
struct OurProxy {
  std::vector<int> httpPorts;
  std::vector<int> socksPorts;
  std::vector<std::string> pacAddresses;

  // The built-in ports and PAC address.
  static OurProxy defaults();
  void add(const OurProxy& other);
  bool empty() const;
  bool hasHttpPort(int port) const;
  bool hasSocksPort(int port) const;
  bool hasPacAddress(const std::string& address) const;
};

// The PAC address the desktop is given for a port of the PAC server.
std::string pacAddressFor(int port);

// GNOME keys as "schema key", mode last. KDE keys of the group "Proxy Settings", ProxyType last.
const std::vector<std::string>& gnomeKeys();
const std::vector<std::string>& kdeKeys();
// The schema and key of a GNOME key.
std::pair<std::string, std::string> gnomeSchemaAndKey(const std::string& key);

// The value of key in setting; "" when absent.
std::string valueOf(const Setting& setting, const std::string& key);
bool has(const Setting& setting, const std::string& key);

// Whether the desktop setting read now points at our proxy.
bool gnomeNamesOurs(const Setting& current, const OurProxy& ours);
bool kdeNamesOurs(const Setting& current, const OurProxy& ours);
// The writes that put the saved setting back, key by key, in the order they must be made: only
// keys that still hold our values go back, so a key the user changed meanwhile stays theirs.
// The key that puts our proxy in force (GNOME's mode, KDE's ProxyType) comes first and a key
// that tells whether its partner is ours comes before the partner, so that a host killed
// between two writes leaves every key of ours still recognisable to the next one. An empty
// list: nothing of ours is left.
Setting gnomePutBack(const Setting& current, const Setting& saved, const OurProxy& ours);
Setting kdePutBack(const Setting& current, const Setting& saved, const OurProxy& ours);
// Whether a proxy environment variable's value is one our environment script exports.
bool environmentValueIsOurs(const std::string& value, const OurProxy& ours);

// One value of a setting on one line of a record: tabs, line ends and backslashes escaped.
std::string escape(const std::string& value);
std::string unescape(const std::string& text);

}  // namespace desktop_proxy
