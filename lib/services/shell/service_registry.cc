/*
 * Keeps entries in a function-local vector in registration order; lookups scan it linearly.
 */
#include "lib/services/shell/service_registry.h"

namespace corvelo {

std::vector<ServiceRegistry::Entry>& ServiceRegistry::entries() {
  static std::vector<Entry> list;
  return list;
}

const ServiceRegistry::Entry* ServiceRegistry::findEntry(std::type_index type) {
  // put() refuses a type already registered, so the first match is the only one.
  for (const auto& entry : entries())
    if (entry.type == type) return &entry;
  return nullptr;
}

std::vector<std::type_index> ServiceRegistry::order() {
  std::vector<std::type_index> types;
  for (const auto& entry : entries()) types.push_back(entry.type);
  return types;
}

}  // namespace corvelo
