#pragma once
// The registry of services found by type. Start-up registers exactly four, once each:
// TranslationController, ThemeController, AppLifecycleService, UpdateService. Registering
// runs the object's onInit() at once; finding a type that was never registered throws.
//
//   ServiceRegistry::put(std::make_shared<ThemeController>(applier));
//   ThemeController& theme = ServiceRegistry::find<ThemeController>();

#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

namespace corvelo {

class ServiceRegistry {
 public:
  template <typename T>
  static void put(std::shared_ptr<T> service) {
    if (findEntry(typeid(T))) throw std::logic_error(std::string("registered twice: ") + typeid(T).name());
    entries().push_back({typeid(T), service});
    if constexpr (requires { service->onInit(); }) service->onInit();
  }

  template <typename T>
  static T& find() {
    const Entry* entry = findEntry(typeid(T));
    if (!entry) throw std::logic_error(std::string("not registered: ") + typeid(T).name());
    return *std::static_pointer_cast<T>(entry->service);
  }

  template <typename T>
  static bool has() {
    return findEntry(typeid(T)) != nullptr;
  }

  // The registered types in registration order.
  static std::vector<std::type_index> order();

  static void resetForTesting() { entries().clear(); }

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> service;
  };
  static std::vector<Entry>& entries();
  static const Entry* findEntry(std::type_index type);
};

}  // namespace corvelo
