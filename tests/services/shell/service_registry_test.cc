/*
 * Checks the process-wide ServiceRegistry, resetting it before and after. put keeps types in
 * insertion order and calls onInit only on a type that has one, here First and not Second. find on
 * an unregistered type throws std::logic_error, and so does a second put of the same type.
 */
#include "lib/services/shell/service_registry.h"

#include <gtest/gtest.h>

namespace corvelo {
namespace {

struct First {
  int inits = 0;
  void onInit() { ++inits; }
};
struct Second {};
struct Never {};

TEST(ServiceRegistry, RegistersOnceInOrderRunsOnInitAndRefusesUnknownTypes) {
  ServiceRegistry::resetForTesting();
  auto first = std::make_shared<First>();
  ServiceRegistry::put(first);
  ServiceRegistry::put(std::make_shared<Second>());
  EXPECT_EQ(first->inits, 1);
  EXPECT_EQ(&ServiceRegistry::find<First>(), first.get());
  EXPECT_EQ(ServiceRegistry::order(), (std::vector<std::type_index>{typeid(First), typeid(Second)}));
  EXPECT_THROW(ServiceRegistry::find<Never>(), std::logic_error);
  EXPECT_THROW(ServiceRegistry::put(std::make_shared<First>()), std::logic_error);
  ServiceRegistry::resetForTesting();
}

}  // namespace
}  // namespace corvelo
