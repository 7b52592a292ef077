#pragma once
// The five toolkit facilities the host registers for the app logic, each a small native plugin
// on a method channel of its own. Registrar names key the registry only.

#include "embedding/plugin_registry.h"

namespace embedding {

// Incoming links: channel "corvelo/app_links". Host to app logic: "onLink" {"uri"}.
// App logic to host: "getInitialLink" -> string or null.
inline constexpr const char* kAppLinksRegistrar = "GtkPlugin";
void registerAppLinksPlugin(PluginRegistrar& registrar);

// Screen query: channel "corvelo/screen": "getPrimaryDisplay" -> map
// {"width","height","scaleFactor","workAreaWidth","workAreaHeight"}.
inline constexpr const char* kScreenRegistrar = "ScreenRetrieverPlugin";
void registerScreenPlugin(PluginRegistrar& registrar);

// Tray icon and menu: channel "corvelo/tray". App logic to host: "setIcon" {"path"},
// "setToolTip" {"text"}, "setMenu" {"items": [{"key","label","enabled","separator"}]},
// "destroy". Host to app logic: "onMenuItemClick" {"key"}.
inline constexpr const char* kTrayRegistrar = "TrayManagerPlugin";
void registerTrayPlugin(PluginRegistrar& registrar);

// Opening URLs: channel "corvelo/url_launcher": "launch" {"url"} -> bool.
inline constexpr const char* kUrlLauncherRegistrar = "UrlLauncherPlugin";
void registerUrlLauncherPlugin(PluginRegistrar& registrar);

// Window management: channel "corvelo/window_manager". App logic to host: "setTitle"
// {"title"}, "setMinimumSize" {"width","height"}, "maximize", "isMaximized", "center", "show",
// "hide", "focus", "isVisible", "isMinimized", "setPreventClose" {"value"}, "close", "destroy".
// Host to app logic: "onEvent" {"eventName"} with "close", "minimize", "restore", "maximize",
// "unmaximize", "focus", "blur", "show", "hide".
inline constexpr const char* kWindowManagerRegistrar = "WindowManagerPlugin";
void registerWindowManagerPlugin(PluginRegistrar& registrar);

}  // namespace embedding
