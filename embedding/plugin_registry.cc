#include "embedding/plugin_registry.h"

namespace embedding {

PluginRegistrar& PluginRegistry::registrarForPlugin(const std::string& name) {
  auto& registrar = registrars_[name];
  // Creates the registrar the first time a name is requested and returns that same registrar for
  // every later request.
  if (!registrar) registrar = std::make_unique<PluginRegistrar>(name, messenger_, view_);
  return *registrar;
}

}  // namespace embedding
