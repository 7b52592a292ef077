/*
 * Tests the window manager, screen, tray and URL launcher plugins by registering them on a
 * PluginRegistry whose view sits inside a real GTK window, then calling their channels from the
 * app-logic messenger and checking both the answers and the resulting GTK state. The fixture needs
 * a display, and each call spins the main loop until its reply arrives. The last test walks this
 * process's objects on the session bus to find the exported tray item and reads its Title
 * property.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <optional>

#include "embedding/app_messenger.h"
#include "embedding/engine.h"
#include "embedding/facilities/facilities.h"
#include "embedding/method_channel.h"
#include "embedding/plugin_registry.h"
#include "tests/embedding/main_loop.h"

using namespace embedding;

namespace {

class Facilities : public ::testing::Test {
 protected:
  void SetUp() override {
    // gtk_init_check returns false without a display; the assertion fails the test rather than
    // skipping it.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs the Xvfb display of scripts/test";
    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    view = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), view);
    // The registry is handed the box inside the window, and the window manager test then sees its
    // calls change that window.
    registry = std::make_unique<PluginRegistry>(engine.messenger(), view);
  }
  void TearDown() override {
    // The registry and its plugins go before the window is destroyed, while the widgets still
    // exist.
    registry.reset();
    if (window) gtk_widget_destroy(GTK_WIDGET(window));
  }

  std::optional<MethodResponse> call(const std::string& channel, const std::string& method,
                                     const EncodableValue& args = {}) {
    // A fresh client channel per call; the response is captured by reference, so the wait must end
    // before returning.
    MethodChannel client(app, channel);
    std::optional<MethodResponse> response;
    client.invokeMethod(method, args, [&](MethodResponse r) { response = std::move(r); });
    runMainLoopUntil([&] { return response.has_value(); });
    return response;
  }

  // Declared before app, which is built from the engine's API; members initialize in declaration
  // order.
  Engine engine{Project("/nonexistent/libapplogic.so", "/nonexistent")};
  AppMessenger app{engine.appMessengerApi()};
  GtkWindow* window = nullptr;
  GtkWidget* view = nullptr;
  std::unique_ptr<PluginRegistry> registry;
};

}  // namespace

TEST_F(Facilities, WindowManagerSetsTheWindowAndReportsClose) {
  registerWindowManagerPlugin(registry->registrarForPlugin(kWindowManagerRegistrar));
  std::vector<std::string> events;
  MethodChannel eventChannel(app, "corvelo/window_manager");
  eventChannel.setMethodCallHandler([&](const MethodCall& c, std::unique_ptr<MethodResult> r) {
    // Window events arrive as maps carrying eventName; only that name is recorded, in arrival
    // order.
    if (const auto* name = std::get_if<EncodableMap>(&c.arguments)->find("eventName")) {
      events.push_back(*name->getIf<std::string>());
    }
    r->success();
  });

  // The ampersand checks that the title reaches GTK verbatim.
  auto title = call("corvelo/window_manager", "setTitle", EncodableMap{{"title", "Corvelo & Parlora"}});
  ASSERT_TRUE(title && std::holds_alternative<MethodSuccess>(*title));
  EXPECT_STREQ(gtk_window_get_title(window), "Corvelo & Parlora");

  call("corvelo/window_manager", "setMinimumSize", EncodableMap{{"width", 988}, {"height", 788}});
  int width = 0, height = 0;
  // The minimum size shows up as the window's size request.
  gtk_widget_get_size_request(GTK_WIDGET(window), &width, &height);
  EXPECT_EQ(width, 988);
  EXPECT_EQ(height, 788);

  // A setTitle without its title answers an error; an unknown method answers not implemented.
  auto bad = call("corvelo/window_manager", "setTitle", EncodableMap{});
  ASSERT_TRUE(bad && std::holds_alternative<MethodError>(*bad));
  auto unknown = call("corvelo/window_manager", "teleport");
  EXPECT_TRUE(unknown && std::holds_alternative<MethodNotImplemented>(*unknown));

  // With close prevented, a close request only reports the event and the window stays.
  call("corvelo/window_manager", "setPreventClose", EncodableMap{{"value", true}});
  // The window is shown and the loop drained first, so the close request reaches a mapped window.
  gtk_widget_show_all(GTK_WIDGET(window));
  drainMainLoop();
  gtk_window_close(window);
  runMainLoopUntil([&] { return !events.empty() && events.back() == "close"; });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "close");
  // The window is still a GtkWindow afterwards, so the prevented close did not destroy it.
  EXPECT_TRUE(GTK_IS_WINDOW(window));
}

TEST_F(Facilities, ScreenAnswersTheDisplaySizeAndTrayBuildsItsMenu) {
  registerScreenPlugin(registry->registrarForPlugin(kScreenRegistrar));
  registerTrayPlugin(registry->registrarForPlugin(kTrayRegistrar));
  registerUrlLauncherPlugin(registry->registrarForPlugin(kUrlLauncherRegistrar));

  // The answered size is that of the test display.
  auto display = call("corvelo/screen", "getPrimaryDisplay");
  ASSERT_TRUE(display && std::holds_alternative<MethodSuccess>(*display));
  const auto* map = std::get<MethodSuccess>(*display).value.getIf<EncodableMap>();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(*map->find("width"), EncodableValue(1280));
  EXPECT_EQ(*map->find("height"), EncodableValue(1024));

  // One enabled item, a separator, and an item with no enabled flag.
  EncodableList items{EncodableMap{{"key", "show"}, {"label", "Show"}, {"enabled", true}},
                      EncodableMap{{"separator", true}},
                      EncodableMap{{"key", "exit"}, {"label", "Exit"}}};
  auto menu = call("corvelo/tray", "setMenu", EncodableMap{{"items", items}});
  ASSERT_TRUE(menu && std::holds_alternative<MethodSuccess>(*menu));
  // A setIcon without arguments and a launch without a URL each answer an error.
  auto missing = call("corvelo/tray", "setIcon", EncodableMap{});
  EXPECT_TRUE(missing && std::holds_alternative<MethodError>(*missing));

  auto noUrl = call("corvelo/url_launcher", "launch", EncodableMap{});
  EXPECT_TRUE(noUrl && std::holds_alternative<MethodError>(*noUrl));
}

namespace {

// An async D-Bus call on the session bus, answered while the main loop runs (the indicator
// answers from this process's own loop).
GVariant* busCall(GDBusConnection* bus, const char* dest, const char* path, const char* iface,
                  const char* method, GVariant* args) {
  // The answer lives on this stack frame; the loop runs until the callback marks it done, so the
  // pointer stays valid while the call is in flight.
  struct Answer {
    GVariant* value = nullptr;
    bool done = false;
  } answer;
  g_dbus_connection_call(
      bus, dest, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        // The error is discarded, so a failed call leaves value null, which callers check.
        a->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        a->done = true;
      },
      &answer);
  runMainLoopUntil([&] { return answer.done; });
  return answer.value;
}

// The object paths under `path` that carry the status-notifier item's interface.
void findItems(GDBusConnection* bus, const char* self, const std::string& path,
               std::vector<std::string>& found) {
  GVariant* reply = busCall(bus, self, path.c_str(), "org.freedesktop.DBus.Introspectable",
                            "Introspect", nullptr);
  if (!reply) return;
  const char* xml = nullptr;
  // The &s format borrows the string from the reply, so the XML is parsed before the reply is
  // released.
  g_variant_get(reply, "(&s)", &xml);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  g_variant_unref(reply);
  if (!node) return;
  // A node that carries the status-notifier interface is recorded; its children are searched too.
  if (g_dbus_node_info_lookup_interface(node, "org.kde.StatusNotifierItem")) found.push_back(path);
  for (GDBusNodeInfo** child = node->nodes; child && *child; ++child)
    findItems(bus, self, (path == "/" ? "" : path) + "/" + (*child)->path, found);
  g_dbus_node_info_unref(node);
}

}  // namespace

// Panels list the tray item by its title: the app's name, not its id.
TEST_F(Facilities, TheTrayItemIsTitledWithTheAppsName) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Skipped rather than failed when no session bus is reachable.
  if (!bus) GTEST_SKIP() << "no session bus";
  registerTrayPlugin(registry->registrarForPlugin(kTrayRegistrar));
  // An empty menu is enough for the tray plugin to set up its indicator.
  auto menu = call("corvelo/tray", "setMenu", EncodableMap{{"items", EncodableList{}}});
  ASSERT_TRUE(menu && std::holds_alternative<MethodSuccess>(*menu));
  const char* self = g_dbus_connection_get_unique_name(bus);
  // The indicator exports its item once its own connection to the bus is made, which on a
  // busy machine can take a while after the call.
  std::vector<std::string> items;
  // Searched again after each drain for up to 10 seconds, stopping as soon as an item appears.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    drainMainLoop();
    items.clear();
    findItems(bus, self, "/", items);
  } while (items.empty() && std::chrono::steady_clock::now() < deadline);
  // Exactly one exported item is expected.
  ASSERT_EQ(items.size(), 1u);
  // Properties.Get answers a tuple holding a variant, unwrapped below to reach the title string.
  GVariant* title = busCall(bus, self, items[0].c_str(), "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"));
  ASSERT_NE(title, nullptr);
  GVariant* inner = nullptr;
  g_variant_get(title, "(v)", &inner);
  EXPECT_STREQ(g_variant_get_string(inner, nullptr), "Corvelo");
  g_variant_unref(inner);
  g_variant_unref(title);
  // The title, its inner variant and the bus reference are each released after use.
  g_object_unref(bus);
}
