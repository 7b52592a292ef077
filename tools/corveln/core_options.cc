/*
 * Turns the host's argument list into CoreOptions by walking it in name/value pairs and looking
 * each name up in a table of setters that write straight into the result. Numeric values go
 * through parse_number, with ports limited to 0..65535. Any failure throws invalid_argument and
 * stops the parse, and a later repeat of an option overwrites the earlier value.
 */
#include "tools/corveln/core_options.h"

#include <charconv>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

namespace corveln {
namespace {

int parse_number(const std::string& option, const std::string& value, int low, int high) {
  int result = 0;
  const char* end = value.data() + value.size();
  auto [ptr, ec] = std::from_chars(value.data(), end, result);
  // Empty text, trailing characters or a value outside [low, high] are all refused, and the
  // message names only the option.
  if (value.empty() || ec != std::errc() || ptr != end || result < low || result > high)
    throw std::invalid_argument("bad number for option " + option);
  return result;
}

int parse_port(const std::string& option, const std::string& value) {
  return parse_number(option, value, 0, 65535);
}

}  // namespace

CoreOptions parse_core_options(const std::vector<std::string>& args) {
  CoreOptions o;
  using Setter = std::function<void(const std::string& name, const std::string& value)>;
  const std::map<std::string, Setter> setters = {
      {"--type", [&](auto& n, auto& v) { o.type = parse_number(n, v, -1000000, 1000000); }},
      {"--host", [&](auto&, auto& v) { o.host = v; }},
      {"--host-port", [&](auto& n, auto& v) { o.host_port = parse_port(n, v); }},
      {"--local", [&](auto&, auto& v) { o.local = v; }},
      {"--local-port", [&](auto& n, auto& v) { o.local_port = parse_port(n, v); }},
      {"--pac", [&](auto& n, auto& v) { o.pac = parse_number(n, v, 0, 1) == 1; }},
      {"--httpcfgfile", [&](auto&, auto& v) { o.http_cfg_file = v; }},
      {"--http-port", [&](auto& n, auto& v) { o.http_port = parse_port(n, v); }},
      {"--share-host", [&](auto&, auto& v) { o.share_host = v; }},
      {"--share-port", [&](auto& n, auto& v) { o.share_port = parse_port(n, v); }},
      {"--share-user", [&](auto&, auto& v) { o.share_user = v; }},
      {"--share-pass", [&](auto&, auto& v) { o.share_pass = v; }},
      {"--userid", [&](auto&, auto& v) { o.user_id = v; }},
      {"--encode", [&](auto&, auto& v) { o.encode = v; }},
  };
  // Names sit at even positions; a stray word shifts every following pair, which then fails on the
  // name check.
  for (std::size_t i = 0; i < args.size(); i += 2) {
    auto it = setters.find(args[i]);
    if (it == setters.end()) {
      // Only an option-looking name is echoed: a stray word may be a misplaced password.
      if (args[i].starts_with("--") && args[i].size() < 40)
        throw std::invalid_argument("unknown option " + args[i]);
      throw std::invalid_argument("unexpected argument at position " + std::to_string(i + 1));
    }
    // A known name given as the last argument has no value to pass.
    if (i + 1 >= args.size()) throw std::invalid_argument("missing value for option " + args[i]);
    it->second(args[i], args[i + 1]);
  }
  return o;
}

}  // namespace corveln
