#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvelo::proxy_core {

// The user number of a signed-in user: the sum of the UTF-16 code units of the id text.
int64_t userNumberFromId(std::string_view userIdUtf8);

// The host number behind a server stem: (u mod n) + 1 with the remainder non-negative, n the
// `num` text read as a decimal integer. Text that is not a whole number and a `num` of 0
// (which has no remainder) count as 1; a negative n counts by its absolute value.
int64_t hostNumber(int64_t userNumber, std::string_view num);

// `suf` followed by the host number in at least two decimal digits ("01", ..., "10", ...).
std::string serverLabel(std::string_view suf, std::string_view num, int64_t userNumber);

// The domain of the ";"-separated `srvdomains` at index (u mod L), L the number of pieces.
std::string pickDomain(std::string_view srvdomains, int64_t userNumber);

// label + "." + domain; a stored `usedDomain` (even "") wins over `srvdomains`.
std::string serverHostName(std::string_view suf, std::string_view num, int64_t userNumber,
                           std::string_view srvdomains,
                           const std::optional<std::string>& usedDomain);

}  // namespace corvelo::proxy_core
