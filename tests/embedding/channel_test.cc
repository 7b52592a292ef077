/*
 * Tests the method channels in both directions between the host side and the app-logic side of one
 * engine that never loads its library. Calls come back as success, error or not implemented;
 * channels without a handler answer not implemented either way; undecodable bytes get a bad-call
 * error; and calls still queued when the engine is destroyed never reach the handler. Replies are
 * delivered only through the GLib main loop, so every call is driven with runMainLoopUntil or
 * drainMainLoop. PluginRegistry hands out one registrar per name, and each registrar owns its
 * plugins.
 */
#include <gtest/gtest.h>

#include <optional>

#include "embedding/app_messenger.h"
#include "embedding/engine.h"
#include "embedding/method_channel.h"
#include "embedding/plugin_registry.h"
#include "tests/embedding/main_loop.h"

using namespace embedding;

namespace {

// The host side and the app-logic side of one engine, without loading a library.
struct Sides {
  // The library path does not exist and run is never called, so only the engine's messengers are
  // used.
  Engine engine{Project("/nonexistent/libapplogic.so", "/nonexistent")};
  // Built from the engine's API, so it must be declared after engine; members are initialized in
  // declaration order.
  AppMessenger app{engine.appMessengerApi()};
};

// Sends one call and spins the main loop until the reply callback fills the optional; the callback
// captures the local by reference, so the wait must end before returning.
std::optional<MethodResponse> invokeAndWait(MethodChannel& channel, const std::string& method,
                                            const EncodableValue& args = {}) {
  std::optional<MethodResponse> response;
  channel.invokeMethod(method, args, [&](MethodResponse r) { response = std::move(r); });
  runMainLoopUntil([&] { return response.has_value(); });
  return response;
}

}  // namespace

TEST(MethodChannel, AppLogicCallsTheHostAndGetsEachKindOfAnswer) {
  Sides sides;
  MethodChannel host(sides.engine.messenger(), "corvel.proxy");
  std::vector<std::string> seen;
  // Records every method name in arrival order, so the final check shows the handler ran for each
  // call, the unknown one included.
  host.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    seen.push_back(call.method);
    if (call.method == "echo") {
      result->success(call.arguments);
    } else if (call.method == "fail") {
      result->error("E_FAIL", "it failed", EncodableMap{{"why", 1}});
    } else if (call.method == "later") {
      // Answered after the handler returned: the result may outlive the call.
      auto* pending = result.release();
      // Ownership passes to the idle callback, which rebuilds the unique_ptr, answers on a later
      // loop iteration and frees the result.
      g_idle_add(
          [](gpointer data) -> gboolean {
            std::unique_ptr<MethodResult> r(static_cast<MethodResult*>(data));
            r->success(EncodableValue("late"));
            return G_SOURCE_REMOVE;
          },
          pending);
    }
    // Anything else: the dropped result answers "not implemented".
  });

  MethodChannel app(sides.app, "corvel.proxy");
  EncodableMap args{{"port", 443}, {"host", "relay.example"}};
  bool answeredSynchronously = false;
  // Even though the echo handler answers at once, the reply callback must not run inside
  // invokeMethod; only draining the loop delivers it.
  app.invokeMethod("echo", args, [&](MethodResponse) { answeredSynchronously = true; });
  EXPECT_FALSE(answeredSynchronously) << "replies must come from the main loop";
  drainMainLoop();
  EXPECT_TRUE(answeredSynchronously);

  // The handler returns the arguments unchanged, so the whole map comes back as one value.
  auto echo = invokeAndWait(app, "echo", args);
  ASSERT_TRUE(echo && std::holds_alternative<MethodSuccess>(*echo));
  EXPECT_EQ(std::get<MethodSuccess>(*echo).value, EncodableValue(args));

  auto fail = invokeAndWait(app, "fail");
  ASSERT_TRUE(fail && std::holds_alternative<MethodError>(*fail));
  EXPECT_EQ(std::get<MethodError>(*fail).code, "E_FAIL");
  EXPECT_EQ(std::get<MethodError>(*fail).message, "it failed");

  auto late = invokeAndWait(app, "later");
  ASSERT_TRUE(late && std::holds_alternative<MethodSuccess>(*late));
  EXPECT_EQ(std::get<MethodSuccess>(*late).value, EncodableValue("late"));

  auto unknown = invokeAndWait(app, "fooBar");
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(std::holds_alternative<MethodNotImplemented>(*unknown));
  // echo appears twice because the call used for the synchronous check also reached the handler.
  EXPECT_EQ(seen, (std::vector<std::string>{"echo", "echo", "fail", "later", "fooBar"}));
}

TEST(MethodChannel, UnknownChannelAnswersNotImplementedBothWays) {
  Sides sides;
  MethodChannel app(sides.app, "no.such.channel");
  // No handler exists on either name, yet each direction still gets a MethodNotImplemented answer
  // rather than none.
  auto response = invokeAndWait(app, "anything");
  ASSERT_TRUE(response);
  EXPECT_TRUE(std::holds_alternative<MethodNotImplemented>(*response));

  MethodChannel host(sides.engine.messenger(), "app.side.missing");
  auto reverse = invokeAndWait(host, "onEvent");
  ASSERT_TRUE(reverse);
  EXPECT_TRUE(std::holds_alternative<MethodNotImplemented>(*reverse));
}

TEST(MethodChannel, HostSendsEventsToTheAppLogic) {
  Sides sides;
  MethodChannel appEvents(sides.app, "corvelo/tray");
  std::optional<MethodCall> received;
  appEvents.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    received = call;
    result->success(EncodableValue(true));
  });
  MethodChannel hostEvents(sides.engine.messenger(), "corvelo/tray");
  // The call goes host to app logic, the reverse of the first test; the map arrives wrapped as one
  // EncodableValue.
  auto response = invokeAndWait(hostEvents, "onMenuItemClick", EncodableMap{{"key", "exit"}});
  ASSERT_TRUE(received);
  EXPECT_EQ(received->method, "onMenuItemClick");
  EXPECT_EQ(received->arguments, EncodableValue(EncodableMap{{"key", "exit"}}));
  ASSERT_TRUE(response && std::holds_alternative<MethodSuccess>(*response));

  // After the handler is removed the channel answers "not implemented" again.
  appEvents.setMethodCallHandler(nullptr);
  auto afterRemoval = invokeAndWait(hostEvents, "onMenuItemClick");
  EXPECT_TRUE(afterRemoval && std::holds_alternative<MethodNotImplemented>(*afterRemoval));
}

TEST(MethodChannel, BytesThatAreNotACallGetABadCallError) {
  Sides sides;
  MethodChannel host(sides.engine.messenger(), "corvel.proxy");
  bool handlerRan = false;
  host.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
    handlerRan = true;
    result->success();
  });
  std::optional<std::vector<uint8_t>> reply;
  // Raw bytes sent on the messenger skip the method codec; these two are not a decodable call, so
  // the channel replies with an encoded error and the handler stays unrun.
  sides.app.send("corvel.proxy", {0xde, 0xad}, [&](std::vector<uint8_t> r) { reply = r; });
  runMainLoopUntil([&] { return reply.has_value(); });
  ASSERT_TRUE(reply);
  EXPECT_FALSE(handlerRan);
  // The raw reply is decoded with the method codec to read the error code.
  auto response = StandardMethodCodec::decodeResponse(*reply);
  ASSERT_TRUE(std::holds_alternative<MethodError>(response));
  EXPECT_EQ(std::get<MethodError>(response).code, "bad-call");
}

TEST(MethodChannel, MessagesInFlightAreDroppedWhenTheEngineGoes) {
  auto sides = std::make_unique<Sides>();
  MethodChannel host(sides->engine.messenger(), "corvel.proxy");
  int handled = 0;
  host.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
    ++handled;
    result->success();
  });
  MethodChannel app(sides->app, "corvel.proxy");
  app.invokeMethod("startProxy", EncodableMap{});
  // The engine and both messengers go while the startProxy call is still queued; draining
  // afterwards must not run the handler.
  sides.reset();
  drainMainLoop();
  EXPECT_EQ(handled, 0);
}

TEST(PluginRegistry, HandsOutOneRegistrarPerName) {
  Sides sides;
  // No view is given; registrars here only need the messenger.
  PluginRegistry registry(sides.engine.messenger(), nullptr);
  PluginRegistrar& first = registry.registrarForPlugin("CorvelProxyPlugin");
  PluginRegistrar& again = registry.registrarForPlugin("CorvelProxyPlugin");
  PluginRegistrar& other = registry.registrarForPlugin("TrayManagerPlugin");
  // A repeated name returns the same registrar object, a new name a different one.
  EXPECT_EQ(&first, &again);
  EXPECT_NE(&first, &other);
  EXPECT_EQ(first.name(), "CorvelProxyPlugin");
  EXPECT_EQ(&first.messenger(), &sides.engine.messenger());
  EXPECT_TRUE(registry.hasPlugin("TrayManagerPlugin"));
  EXPECT_FALSE(registry.hasPlugin("WindowManagerPlugin"));

  // A registrar keeps its plugins alive until it goes.
  struct Probe : Plugin {
    explicit Probe(bool& gone) : gone(gone) {}
    ~Probe() override { gone = true; }
    bool& gone;
  };
  bool gone = false;
  {
    PluginRegistry scoped(sides.engine.messenger(), nullptr);
    // The registrar takes the Probe through unique_ptr; its destructor sets the flag, which
    // therefore turns true only when the scoped registry is destroyed at the block's end.
    scoped.registrarForPlugin("P").addPlugin(std::make_unique<Probe>(gone));
    EXPECT_FALSE(gone);
  }
  EXPECT_TRUE(gone);
}
