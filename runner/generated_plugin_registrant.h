#pragma once

#include "embedding/plugin_registry.h"

// Registers the toolkit plugins the app logic uses, each under its own registrar name.
void RegisterPlugins(embedding::PluginRegistry& registry);
