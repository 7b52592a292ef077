/*
 * Hands each of the five toolkit plugins the registrar the registry gives for that plugin's own
 * registrar name, one registration call per plugin.
 */
#include "runner/generated_plugin_registrant.h"

#include "embedding/facilities/facilities.h"

void RegisterPlugins(embedding::PluginRegistry& registry) {
  embedding::registerAppLinksPlugin(registry.registrarForPlugin(embedding::kAppLinksRegistrar));
  embedding::registerScreenPlugin(registry.registrarForPlugin(embedding::kScreenRegistrar));
  embedding::registerTrayPlugin(registry.registrarForPlugin(embedding::kTrayRegistrar));
  embedding::registerUrlLauncherPlugin(
      registry.registrarForPlugin(embedding::kUrlLauncherRegistrar));
  embedding::registerWindowManagerPlugin(
      registry.registrarForPlugin(embedding::kWindowManagerRegistrar));
}
