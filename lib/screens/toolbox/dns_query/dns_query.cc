/*
 * Reads dnsEntries: a missing or null value gives "Unknown", a string comes back unchanged, and
 * any other type throws.
 */
#include "lib/screens/toolbox/dns_query/dns_query.h"

#include <stdexcept>

namespace corvelo {

std::string dnsEntriesText(const embedding::EncodableMap& answer) {
  const embedding::EncodableValue* entries = answer.find("dnsEntries");
  if (!entries || entries->isNull()) return "Unknown";
  if (const auto* text = entries->getIf<std::string>()) return *text;
  throw std::runtime_error("The DNS servers in the answer are not a text");
}

}  // namespace corvelo
