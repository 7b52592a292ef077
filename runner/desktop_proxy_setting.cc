/*
 * Decides whether the desktop proxy settings printed by GNOME's or KDE's tools still point at this
 * host's proxy, and builds the writes that restore the saved values. A Setting is an ordered list
 * of key and value pairs that valueOf and has search linearly. The NamesOurs checks look first at
 * the mode key, then at the PAC address or the loopback host and port pairs. The PutBack functions
 * build on the same tests but act key by key. escape and unescape let any value sit on one line.
 */
#include "runner/desktop_proxy_setting.h"

#include <algorithm>

namespace desktop_proxy {

namespace {

// Every host, proxy URL and PAC address of ours is matched against this literal address.
constexpr const char* kLoopback = "127.0.0.1";

template <typename T>
bool holds(const std::vector<T>& values, const T& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// Order of into is kept and new values follow in the order of from; a value repeated in from is
// added once, since into grows as the loop runs.
template <typename T>
void addMissing(std::vector<T>& into, const std::vector<T>& from) {
  for (const auto& value : from) {
    if (!holds(into, value)) into.push_back(value);
  }
}

// A port as the tools print it: decimal digits only.
bool portOf(const std::string& text, int& port) {
  // Five digits at most keep std::stoi from overflowing; values up to 99999 pass, and whether a
  // port counts is left to the lookup in the port lists.
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  port = std::stoi(text);
  return true;
}

// "scheme://127.0.0.1:port" (with an optional trailing "/") naming one of ports.
bool namesLoopbackPort(const std::string& value, const std::string& scheme,
                       const std::vector<int>& ports) {
  const std::string prefix = scheme + "://" + kLoopback + ":";
  if (value.rfind(prefix, 0) != 0) return false;
  std::string rest = value.substr(prefix.size());
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  int port = 0;
  return portOf(rest, port) && holds(ports, port);
}

// The string that GVariant text of a string (as gsettings prints it: in single quotes, or in
// double ones when it holds a single quote, with backslash escapes) stands for; "" when the
// text is no string.
std::string unquoted(const std::string& text) {
  if (text.size() < 2 || (text.front() != '\'' && text.front() != '"') ||
      text.back() != text.front()) {
    return "";
  }
  std::string value;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    // A backslash is dropped and the next character kept, unless that next character is the
    // closing quote; so 'a\'b' gives a'b.
    if (text[i] == '\\' && i + 2 < text.size()) ++i;
    value += text[i];
  }
  return value;
}

}  // namespace

OurProxy OurProxy::defaults() {
  return OurProxy{{2022}, {1088}, {pacAddressFor(18082)}};
}

void OurProxy::add(const OurProxy& other) {
  addMissing(httpPorts, other.httpPorts);
  addMissing(socksPorts, other.socksPorts);
  addMissing(pacAddresses, other.pacAddresses);
}

bool OurProxy::empty() const {
  return httpPorts.empty() && socksPorts.empty() && pacAddresses.empty();
}

bool OurProxy::hasHttpPort(int port) const {
  return holds(httpPorts, port);
}

bool OurProxy::hasSocksPort(int port) const {
  return holds(socksPorts, port);
}

bool OurProxy::hasPacAddress(const std::string& address) const {
  // An empty address never matches, even if the list holds one, so an unset autoconfig URL or
  // config script is never taken as ours.
  return !address.empty() && holds(pacAddresses, address);
}

std::string pacAddressFor(int port) {
  return std::string("http://") + kLoopback + ":" + std::to_string(port) + "/pac";
}

const std::vector<std::string>& gnomeKeys() {
  static const std::vector<std::string> keys{
      "org.gnome.system.proxy.http host",    "org.gnome.system.proxy.http port",
      "org.gnome.system.proxy.http enabled", "org.gnome.system.proxy.https host",
      "org.gnome.system.proxy.https port",   "org.gnome.system.proxy.socks host",
      "org.gnome.system.proxy.socks port",   "org.gnome.system.proxy autoconfig-url",
      "org.gnome.system.proxy mode",
  };
  return keys;
}

const std::vector<std::string>& kdeKeys() {
  static const std::vector<std::string> keys{"httpProxy", "httpsProxy", "socksProxy",
                                             "Proxy Config Script", "ProxyType"};
  return keys;
}

std::pair<std::string, std::string> gnomeSchemaAndKey(const std::string& key) {
  // Splits at the first blank: "org.gnome.system.proxy.http host" gives that schema and "host";
  // with no blank the whole text is the schema and the key is empty.
  const auto blank = key.find(' ');
  if (blank == std::string::npos) return {key, ""};
  return {key.substr(0, blank), key.substr(blank + 1)};
}

std::string valueOf(const Setting& setting, const std::string& key) {
  // The first pair with the key wins; later duplicates are never seen.
  for (const auto& [name, value] : setting) {
    if (name == key) return value;
  }
  return "";
}

bool has(const Setting& setting, const std::string& key) {
  return std::any_of(setting.begin(), setting.end(),
                     [&](const auto& entry) { return entry.first == key; });
}

bool gnomeNamesOurs(const Setting& current, const OurProxy& ours) {
  const std::string mode = valueOf(current, "org.gnome.system.proxy mode");
  // GNOME values are GVariant text, so string modes are compared with their quotes and the
  // autoconfig URL is unquoted before the lookup.
  if (mode == "'auto'") {
    return ours.hasPacAddress(unquoted(valueOf(current, "org.gnome.system.proxy autoconfig-url")));
  }
  if (mode != "'manual'") return false;
  const std::string quotedLoopback = std::string("'") + kLoopback + "'";
  // Ports print as bare integers, so portOf reads them directly; the https pair is checked against
  // the HTTP ports.
  auto names = [&](const char* schema, bool http) {
    int port = 0;
    const std::string prefix = std::string("org.gnome.system.proxy.") + schema + " ";
    return valueOf(current, prefix + "host") == quotedLoopback &&
           portOf(valueOf(current, prefix + "port"), port) &&
           (http ? ours.hasHttpPort(port) : ours.hasSocksPort(port));
  };
  return names("http", true) || names("https", true) || names("socks", false);
}

bool kdeNamesOurs(const Setting& current, const OurProxy& ours) {
  const std::string type = valueOf(current, "ProxyType");
  // A "2" is judged by the config script address and a "1" by the three proxy URLs; any other
  // ProxyType is never ours.
  if (type == "2") return ours.hasPacAddress(valueOf(current, "Proxy Config Script"));
  if (type != "1") return false;
  return namesLoopbackPort(valueOf(current, "httpProxy"), "http", ours.httpPorts) ||
         namesLoopbackPort(valueOf(current, "httpsProxy"), "http", ours.httpPorts) ||
         namesLoopbackPort(valueOf(current, "socksProxy"), "socks", ours.socksPorts);
}

namespace {

// Adds key with its saved value when the saved value is known and differs from the current one.
void putBackIfSaved(Setting& writes, const Setting& current, const Setting& saved,
                    const std::string& key, bool keepEmpty) {
  // A key absent from saved is never written; an empty saved value is written only when keepEmpty
  // is set.
  if (!has(saved, key)) return;
  const std::string value = valueOf(saved, key);
  if ((value.empty() && !keepEmpty) || value == valueOf(current, key)) return;
  writes.emplace_back(key, value);
}

}  // namespace

Setting gnomePutBack(const Setting& current, const Setting& saved, const OurProxy& ours) {
  Setting writes;
  const std::string modeKey = "org.gnome.system.proxy mode";
  if (gnomeNamesOurs(current, ours)) {
    const std::string mode = valueOf(saved, modeKey);
    if (mode != valueOf(current, modeKey))
      writes.emplace_back(modeKey, mode.empty() ? "none" : mode);
  }
  const std::string urlKey = "org.gnome.system.proxy autoconfig-url";
  // The URL is put back only while it still names one of our PAC addresses.
  if (ours.hasPacAddress(unquoted(valueOf(current, urlKey)))) {
    putBackIfSaved(writes, current, saved, urlKey, false);
  }
  const std::string quotedLoopback = std::string("'") + kLoopback + "'";
  for (const char* schema : {"http", "https", "socks"}) {
    const std::string prefix = std::string("org.gnome.system.proxy.") + schema + " ";
    const std::string hostKey = prefix + "host", portKey = prefix + "port";
    const std::string host = valueOf(current, hostKey), portText = valueOf(current, portKey);
    int port = 0;
    const bool ourPort =
        portOf(portText, port) &&
        (std::string(schema) == "socks" ? ours.hasSocksPort(port) : ours.hasHttpPort(port));
    // Each of the pair is ours while its partner is ours or already back to the saved value.
    const bool hostIsOurs =
        host == quotedLoopback && (ourPort || portText == valueOf(saved, portKey));
    const bool portIsOurs = ourPort && (host == quotedLoopback || host == valueOf(saved, hostKey));
    // Only the http schema has an enabled key; it is put back before the host and port it depends
    // on, and only while it reads "true".
    if (std::string(schema) == "http" && (hostIsOurs || portIsOurs) &&
        valueOf(current, prefix + "enabled") == "true") {
      putBackIfSaved(writes, current, saved, prefix + "enabled", false);
    }
    if (hostIsOurs) putBackIfSaved(writes, current, saved, hostKey, false);
    if (portIsOurs) putBackIfSaved(writes, current, saved, portKey, false);
  }
  return writes;
}

Setting kdePutBack(const Setting& current, const Setting& saved, const OurProxy& ours) {
  Setting writes;
  if (kdeNamesOurs(current, ours)) {
    const std::string type = valueOf(saved, "ProxyType");
    // A missing saved ProxyType writes "0".
    if (type != valueOf(current, "ProxyType"))
      writes.emplace_back("ProxyType", type.empty() ? "0" : type);
  }
  // The tools cannot tell an empty key from a missing one; KIO reads both alike.
  if (ours.hasPacAddress(valueOf(current, "Proxy Config Script"))) {
    putBackIfSaved(writes, current, saved, "Proxy Config Script", true);
  }
  const std::pair<const char*, const char*> proxies[] = {
      {"httpProxy", "http"}, {"httpsProxy", "http"}, {"socksProxy", "socks"}};
  for (const auto& [key, scheme] : proxies) {
    const auto& ports = std::string(scheme) == "socks" ? ours.socksPorts : ours.httpPorts;
    if (namesLoopbackPort(valueOf(current, key), scheme, ports)) {
      // keepEmpty is true here, so an empty saved URL does replace ours.
      putBackIfSaved(writes, current, saved, key, true);
    }
  }
  return writes;
}

bool environmentValueIsOurs(const std::string& value, const OurProxy& ours) {
  // The SOCKS variable is matched with the socks5 scheme, as the environment set script writes it.
  return namesLoopbackPort(value, "http", ours.httpPorts) ||
         namesLoopbackPort(value, "socks5", ours.socksPorts);
}

// Each special character becomes a two-character escape: a tab becomes backslash followed by t, so
// the value fits one tab-separated line.
std::string escape(const std::string& value) {
  std::string text;
  for (char c : value) {
    switch (c) {
      case '\\':
        text += "\\\\";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      default:
        text += c;
    }
  }
  return text;
}

std::string unescape(const std::string& text) {
  std::string value;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the end is copied as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      value += text[i];
      continue;
    }
    switch (text[++i]) {
      case 't':
        value += '\t';
        break;
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      // An unknown escape keeps only the character after the backslash, so a doubled backslash
      // gives one.
      default:
        value += text[i];
    }
  }
  return value;
}

}  // namespace desktop_proxy
