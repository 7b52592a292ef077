// The host as a session-manager client, against a stand-in org.gnome.SessionManager on a bus
// of the test's own: what it registers, how it answers the manager's questions, in which
// order the end runs and is answered, and that nothing reaches a client that is gone.
#include "runner/session_client.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/host/host_test_support.h"

namespace {

constexpr const char* kManagerXml = R"(<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="UnregisterClient"><arg type="o" direction="in"/></method>
  </interface>
</node>)";

constexpr const char* kClientXml = R"(<node>
  <interface name="org.gnome.SessionManager.ClientPrivate">
    <method name="EndSessionResponse">
      <arg type="b" direction="in"/><arg type="s" direction="in"/>
    </method>
    <signal name="QueryEndSession"><arg type="u"/></signal>
    <signal name="EndSession"><arg type="u"/></signal>
    <signal name="Stop"/>
  </interface>
</node>)";

constexpr const char* kClientPath = "/org/gnome/SessionManager/Client7";

// Runs the default main context until done() holds or two seconds pass.
bool iterateUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// Lets whatever is under way on the bus arrive (a fixed number of round trips, no sleeping).
void settle(GDBusConnection* connection) {
  for (int i = 0; i < 5; ++i) {
    bool flushed = false;
    g_dbus_connection_call(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer flag) {
          GVariant* answer =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (answer) g_variant_unref(answer);
          *static_cast<bool*>(flag) = true;
        },
        &flushed);
    iterateUntil([&] { return flushed; });
  }
}

// The stand-in manager: owns the manager's name on a connection of its own and writes down,
// in `events`, every call it receives.
class FakeSessionManager {
 public:
  explicit FakeSessionManager(std::vector<std::string>& events) : events_(events) {
    g_autofree gchar* address =
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    exportObject(kManagerXml, "/org/gnome/SessionManager");
    exportObject(kClientXml, kClientPath);
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.gnome.SessionManager", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
  }
  ~FakeSessionManager() {
    for (guint id : registrations_) g_dbus_connection_unregister_object(connection_, id);
    g_object_unref(connection_);
  }

  void emit(const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(connection_, nullptr, kClientPath,
                                  "org.gnome.SessionManager.ClientPrivate", signal, parameters,
                                  nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }
  bool saw(const std::string& event) const {
    for (const auto& e : events_)
      if (e == event) return true;
    return false;
  }
  GDBusConnection* connection() const { return connection_; }

 private:
  void exportObject(const char* xml, const char* path) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeSessionManager::onCall, nullptr, nullptr, {}};
    registrations_.push_back(g_dbus_connection_register_object(
        connection_, path, node->interfaces[0], &vtable, this, nullptr, nullptr));
    g_dbus_node_info_unref(node);
  }

  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer data) {
    auto* self = static_cast<FakeSessionManager*>(data);
    const std::string name = method;
    if (name == "RegisterClient") {
      const gchar* appId = nullptr;
      const gchar* startupId = nullptr;
      g_variant_get(parameters, "(&s&s)", &appId, &startupId);
      self->events_.push_back(std::string("register ") + appId + " '" + startupId + "'");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kClientPath));
    } else if (name == "UnregisterClient") {
      const gchar* path = nullptr;
      g_variant_get(parameters, "(&o)", &path);
      self->events_.push_back(std::string("unregister ") + path);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {  // EndSessionResponse
      gboolean ok = FALSE;
      const gchar* reason = nullptr;
      g_variant_get(parameters, "(b&s)", &ok, &reason);
      self->events_.push_back(std::string("response ") + (ok ? "true" : "false") + " '" + reason +
                              "'");
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  std::vector<std::string>& events_;
  GDBusConnection* connection_ = nullptr;
  std::vector<guint> registrations_;
};

class SessionClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    // The host's application holds the session bus for its whole life, so a client's
    // subscriptions outlive the client unless it ends them.
    applicationBus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    manager_ = std::make_unique<FakeSessionManager>(events_);
  }
  void TearDown() override {
    manager_.reset();
    g_clear_object(&applicationBus_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  // A client whose end writes "end" into the events, once what was under way on the bus has
  // arrived (so an answer sent before the end would come first), registered with the manager.
  std::unique_ptr<SessionClient> registeredClient() {
    auto client = std::make_unique<SessionClient>("com.corvelo.corvelo", [this] {
      settle(manager_->connection());
      events_.push_back("end");
    });
    EXPECT_TRUE(
        iterateUntil([&] { return manager_->saw("register com.corvelo.corvelo 'autostart-7'"); }));
    settle(manager_->connection());  // the client's subscription follows the register's answer
    return client;
  }

  host_test::ScopedEnv startupId_{"DESKTOP_AUTOSTART_ID", std::string("autostart-7")};
  GTestDBus* bus_ = nullptr;
  GDBusConnection* applicationBus_ = nullptr;
  std::vector<std::string> events_;
  std::unique_ptr<FakeSessionManager> manager_;
};

TEST_F(SessionClientTest, AQueryIsAgreedToWithoutEndingAndAnEndRunsTheClosingBeforeItsAnswer) {
  auto client = registeredClient();

  manager_->emit("QueryEndSession", g_variant_new("(u)", 0u));
  ASSERT_TRUE(iterateUntil([&] { return manager_->saw("response true ''"); }));
  EXPECT_FALSE(manager_->saw("end")) << "a question about the end is not the end";

  events_.clear();
  manager_->emit("EndSession", g_variant_new("(u)", 0u));
  ASSERT_TRUE(iterateUntil([&] { return manager_->saw("response true ''"); }));
  EXPECT_EQ(events_, (std::vector<std::string>{"end", "response true ''"}));

  client.reset();
  ASSERT_TRUE(
      iterateUntil([&] { return manager_->saw(std::string("unregister ") + kClientPath); }));
}

TEST_F(SessionClientTest, AStopEndsWithoutAnAnswer) {
  auto client = registeredClient();
  events_.clear();
  manager_->emit("Stop", nullptr);
  ASSERT_TRUE(iterateUntil([&] { return manager_->saw("end"); }));
  settle(manager_->connection());
  EXPECT_EQ(events_, (std::vector<std::string>{"end"}));
}

TEST_F(SessionClientTest, NothingReachesAClientThatIsGone) {
  // Gone after registering: the manager's signals, sent at once, find no callback.
  auto client = registeredClient();
  client.reset();
  for (const char* signal : {"QueryEndSession", "EndSession"})
    manager_->emit(signal, g_variant_new("(u)", 0u));
  manager_->emit("Stop", nullptr);
  settle(manager_->connection());
  EXPECT_FALSE(manager_->saw("end"));
  EXPECT_FALSE(manager_->saw("response true ''"));

  // Gone while the bus or the register's answer is still on its way.
  for (int round = 0; round < 3; ++round) {
    auto early = std::make_unique<SessionClient>("com.corvelo.corvelo",
                                                 [this] { events_.push_back("end"); });
    for (int i = 0; i < round; ++i) g_main_context_iteration(nullptr, FALSE);
    early.reset();
    settle(manager_->connection());
    manager_->emit("EndSession", g_variant_new("(u)", 0u));
    settle(manager_->connection());
  }
  EXPECT_FALSE(manager_->saw("end"));
}

}  // namespace
