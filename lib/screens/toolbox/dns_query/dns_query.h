#pragma once

#include <string>

#include "embedding/encodable_value.h"

namespace corvelo {

// The DNS servers of the host's "getDNSList" answer, one a line, as the result shows them:
// "Unknown" when the answer has no `dnsEntries` (a failed call answers it empty). Throws
// std::runtime_error when the entry is there but is not a text.
std::string dnsEntriesText(const embedding::EncodableMap& answer);

}  // namespace corvelo
