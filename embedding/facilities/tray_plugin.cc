/*
 * Puts a tray indicator on the desktop and lets the app logic drive it over the "corvelo/tray"
 * channel. handle() dispatches each call. setIcon, setToolTip and setMenu first make sure an
 * indicator exists through ensureIndicator, then change it. setMenu rebuilds the whole menu from a
 * list of maps. Each menu item stores its key as object data, and onActivate reads it back when
 * the item is clicked. destroy hides the indicator and drops it, so a later call creates a fresh
 * one.
 */
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "embedding/facilities/channel_plugin.h"
#include "embedding/facilities/facilities.h"

namespace embedding {
namespace {

// The tray icon with its menu, through the desktop's status-notifier (AppIndicator). Menu
// clicks go back to the app logic as "onMenuItemClick" with the item's key.
class TrayPlugin : public ChannelPlugin {
 public:
  explicit TrayPlugin(PluginRegistrar& registrar) : ChannelPlugin(registrar, "corvelo/tray") {}
  // Tearing the plugin down also hides the indicator, so no icon stays in the panel after the
  // plugin is gone.
  ~TrayPlugin() override { destroy(); }

 private:
  // Every branch that does not return early falls through to success(true); argument errors answer
  // with "bad-arguments" and return before that point.
  void handle(const MethodCall& call, std::unique_ptr<MethodResult> result) override {
    const std::string& m = call.method;
    if (m == "setIcon") {
      const auto* path = argument<std::string>(call, "path");
      if (!path) return result->error("bad-arguments", "setIcon needs a path");
      ensureIndicator();
      // The path is passed to the indicator as its icon, with "Corvelo" as the icon's description.
      app_indicator_set_icon_full(indicator_, path->c_str(), "Corvelo");
      // setIcon is the only call that sets the indicator ACTIVE, so setToolTip or setMenu alone
      // leave it in the status it was created with.
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    } else if (m == "setToolTip") {
      const auto* text = argument<std::string>(call, "text");
      if (!text) return result->error("bad-arguments", "setToolTip needs a text");
      ensureIndicator();
      app_indicator_set_title(indicator_, text->c_str());
    } else if (m == "setMenu") {
      // The arguments must be a map whose "items" entry is a list; an empty list is accepted and
      // gives an empty menu.
      const auto* map = call.arguments.getIf<EncodableMap>();
      const EncodableValue* items = map ? map->find("items") : nullptr;
      const auto* list = items ? items->getIf<EncodableList>() : nullptr;
      if (!list) return result->error("bad-arguments", "setMenu needs items");
      ensureIndicator();
      setMenu(*list);
    } else if (m == "destroy") {
      // When there is no indicator this does nothing, and the call is still answered with true.
      destroy();
    } else {
      return result->notImplemented();
    }
    result->success(EncodableValue(true));
  }

  // Creates the indicator at most once; indicator_ stays non-null until destroy clears it.
  void ensureIndicator() {
    if (indicator_) return;
    // "network-vpn" is the icon name shown until setIcon supplies one.
    indicator_ = app_indicator_new("com.corvelo.corvelo", "network-vpn",
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    // Panels list the item by its title, which would otherwise be the program's name.
    app_indicator_set_title(indicator_, "Corvelo");
    // An indicator shows only with a menu.
    setMenu({});
  }

  // Builds a new menu on every call and hands it to the indicator in place of the previous one.
  // Entries that are not maps, or that lack a string "key" and a string "label", are skipped
  // without error. For example, the items [{separator: true}, {key: "quit", label: "Quit"},
  // {label: "x"}] give a separator and one "Quit" item.
  void setMenu(const EncodableList& items) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
      const auto* entry = item.getIf<EncodableMap>();
      if (!entry) continue;
      const auto* separator = entry->find("separator");
      // Only a bool true makes a separator; false or a non-bool value lets the entry be read as an
      // ordinary item.
      if (separator && separator->getIf<bool>() && *separator->getIf<bool>()) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      const auto* key = entry->find("key");
      const auto* label = entry->find("label");
      const auto* enabled = entry->find("enabled");
      const std::string* keyText = key ? key->getIf<std::string>() : nullptr;
      const std::string* labelText = label ? label->getIf<std::string>() : nullptr;
      if (!keyText || !labelText) continue;
      GtkWidget* menuItem = gtk_menu_item_new_with_label(labelText->c_str());
      gtk_widget_set_name(menuItem, keyText->c_str());
      // "enabled" takes effect only when it is a bool; otherwise the item keeps its default
      // sensitivity.
      if (enabled && enabled->getIf<bool>()) gtk_widget_set_sensitive(menuItem, *enabled->getIf<bool>());
      // The item owns its own copy of the key, freed with g_free when the item is finalized, so
      // the key does not depend on the EncodableList outliving the menu.
      g_object_set_data_full(G_OBJECT(menuItem), "corvelo-key", g_strdup(keyText->c_str()), g_free);
      // The raw plugin pointer is the callback data, so onActivate relies on the plugin still
      // being alive when an item is clicked.
      g_signal_connect(menuItem, "activate", G_CALLBACK(onActivate), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), menuItem);
    }
    // The menu and its items are shown before they are handed over; widgets that are never shown
    // do not appear in the menu.
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
  }

  static void onActivate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<TrayPlugin*>(data);
    // This is the key stored on the item by setMenu.
    const char* key = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "corvelo-key"));
    self->channel().invokeMethod("onMenuItemClick", EncodableMap{{"key", std::string(key)}});
  }

  void destroy() {
    if (!indicator_) return;
    // The indicator is set PASSIVE before its reference is dropped, so the panel hides it.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    // g_clear_object also sets indicator_ to null, which is what lets ensureIndicator create a
    // fresh indicator later.
    g_clear_object(&indicator_);
  }

  // Stays null until the first setIcon, setToolTip or setMenu call.
  AppIndicator* indicator_ = nullptr;
};

}  // namespace

void registerTrayPlugin(PluginRegistrar& registrar) {
  // The registrar keeps the plugin alive through addPlugin.
  registrar.addPlugin(std::make_unique<TrayPlugin>(registrar));
}

}  // namespace embedding
