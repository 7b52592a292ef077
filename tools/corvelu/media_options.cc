/*
 * Reads name-value argument pairs into MediaOptions, starting from its defaults. A later repeat of
 * an option replaces the earlier value.
 */
#include "tools/corvelu/media_options.h"

#include <charconv>
#include <stdexcept>

namespace corvelu {
namespace {

int parse_int(const std::string& option, const std::string& value, int low, int high) {
  int v = 0;
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  // The whole value must be a number in [low, high]. "80x" stops early and "99999" is out of range
  // for the port, so both are rejected.
  if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() || v < low ||
      v > high)
    throw std::invalid_argument("bad number for option " + option);
  return v;
}

}  // namespace

MediaOptions parse_media_options(const std::vector<std::string>& args) {
  MediaOptions o;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string& name = args[i];
    // An odd number of arguments leaves the last name without a value.
    if (i + 1 >= args.size()) throw std::invalid_argument("missing value for option " + name);
    const std::string& value = args[i + 1];
    for (unsigned char c : value)
      if (c < 0x20 || c == 0x7f)
        throw std::invalid_argument("option " + name + " holds a control character");
    if (name == "--devicename") {
      if (value.empty()) throw std::invalid_argument("option --devicename is empty");
      o.device_name = value;
    } else if (name == "--sharepath") {
      o.share_path = value;
    } else if (name == "--serverport") {
      o.server_port = parse_int(name, value, 1, 65535);
    } else if (name == "--deviceid") {
      o.device_id = value;
    } else if (name == "--language") {
      o.language_cn = parse_int(name, value, 0, 1) == 1;
    } else {
      // Only a short name that looks like an option is echoed back. Anything else is reported by
      // its 1-based position, so a stray value is not repeated.
      throw std::invalid_argument(name.starts_with("--") && name.size() < 40
                                      ? "unknown option " + name
                                      : "unexpected argument at position " + std::to_string(i + 1));
    }
  }
  return o;
}

}  // namespace corvelu
