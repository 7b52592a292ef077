#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvelo::proxy_core {

// A server as the pages see it: the twelve fields by name, `flagImg`, and `domain` when a
// lookup by id added it. An empty map stands for no server.
using ServerRecordMap = std::map<std::string, std::string>;

// One relay server of the list setting `corvelsrvlists`: twelve comma-separated fields.
struct ServerRecord {
  std::string id;
  std::string suf;
  std::string num;
  std::string nameen;
  std::string namecn;
  std::string group;
  std::string notcp;
  std::string flag;
  std::string type;
  std::string kcptun;
  std::string shake;
  std::string port;

  // `namecn` holds the name in the user's language, `nameen` always the English one.
  ServerRecordMap toMap(bool chineseUser) const;
};

// Parses a ServerListString. A piece with fewer than twelve fields or a `suf` shorter than
// two characters (an empty piece after a trailing ";" is one) cannot name a host and is
// skipped, so a list with odd records is read as far as it can be. Fields past the twelfth
// are ignored.
std::vector<ServerRecord> parseServerList(std::string_view text);

// The built-in list used until the remote configuration supplies one.
const std::string& defaultServerListString();

// The first one or two characters of `text`, counted in UTF-8 code points.
std::string leadingCharacters(std::string_view text, size_t count);
// The length of `text` in UTF-8 code points (a stray byte counts as one).
size_t characterCount(std::string_view text);

}  // namespace corvelo::proxy_core
