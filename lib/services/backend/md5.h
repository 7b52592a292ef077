#pragma once

#include <string>
#include <string_view>

namespace corvelo {

// Hexadecimal MD5 of the bytes of `data`: lower-case digits unless `upper` is set.
std::string md5Hex(std::string_view data, bool upper = false);

}  // namespace corvelo
