/*
 * Drives AsyncMethodChannel against a real embedding::Engine, so each call crosses the engine's
 * messenger as encoded bytes to a host MethodChannel on the same channel name. Host handlers
 * answer with success, an error, notImplemented or nothing. The tests check how invoke turns each
 * answer into a value, a PlatformException or a MissingPluginException. One test swaps in a raw
 * byte handler to reach the bad-response path. In the other direction, a coroutine handler set on
 * AsyncMethodChannel sleeps on virtual time, and the tests check how its return value or thrown
 * exception reaches the host.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "embedding/app_messenger.h"
#include "embedding/engine.h"
#include "embedding/method_channel.h"
#include "lib/core/async/run_until_done.h"
#include "lib/core/async/timer.h"
#include "lib/core/channel/async_method_channel.h"

using namespace std::chrono_literals;
using embedding::EncodableList;
using embedding::EncodableMap;
using embedding::EncodableValue;

namespace corvelo {
namespace {

// A real engine with nothing loaded: the host's messenger on one side, the app logic's
// messenger over the engine's C interface on the other, bytes in between.
class ChannelTest : public ::testing::Test {
 protected:
  // Both sides use corvel.proxy, the channel name that MissingPluginException messages quote back
  // below.
  ChannelTest()
      : engine_(embedding::Project("/nonexistent/libapplogic.so", "/nonexistent")),
        app_(engine_.appMessengerApi()),
        host_(engine_.messenger(), "corvel.proxy"),
        channel_(app_, "corvel.proxy") {}

  // Declared first, so it is built before and destroyed after the engine and channels, keeping
  // sleeps in coroutine handlers on virtual time.
  VirtualTime time_;
  embedding::Engine engine_;
  embedding::AppMessenger app_;
  embedding::MethodChannel host_;
  // Wraps the app messenger; invoke returns a Task that runUntilDone drives to the host's answer.
  AsyncMethodChannel channel_;
};

TEST_F(ChannelTest, InvokeAnswersTheSuccessValue) {
  host_.setMethodCallHandler(
      [](const embedding::MethodCall& call, std::unique_ptr<embedding::MethodResult> result) {
        if (call.method == "getProxyStats") {
          const EncodableMap* args = call.arguments.getIf<EncodableMap>();
          // Missing or non-map arguments give a null port instead of a dereference; the port is
          // echoed back.
          const EncodableValue* port = args ? args->find("port") : nullptr;
          result->success(EncodableMap{{"port", port ? *port : EncodableValue()},
                                       {"up", int64_t{1} << 40},
                                       {"names", EncodableList{"a", "b"}}});
        } else if (call.method == "isRunning") {
          result->success(true);
        } else {
          result->success();
        }
      });
  EncodableValue stats =
      runUntilDone(channel_.invoke("getProxyStats", EncodableMap{{"port", int32_t{2022}}}));
  const auto* map = stats.getIf<EncodableMap>();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(*map->find("port"), EncodableValue(int32_t{2022}));
  // 1 << 40 does not fit in 32 bits, so it must come back as a 64-bit value read with longValue.
  EXPECT_EQ(map->find("up")->longValue(), int64_t{1} << 40);
  EXPECT_EQ(*map->find("names"), EncodableValue(EncodableList{"a", "b"}));
  EXPECT_EQ(runUntilDone(channel_.invoke("isRunning")), EncodableValue(true));
  // success() with no value arrives as a null EncodableValue, not as an exception.
  EXPECT_TRUE(runUntilDone(channel_.invoke("stop")).isNull());
}

TEST_F(ChannelTest, ErrorAnswersAreThrownAsPlatformException) {
  host_.setMethodCallHandler(
      [](const embedding::MethodCall& call, std::unique_ptr<embedding::MethodResult> result) {
        if (call.method == "withDetails") {
          result->error("START_FAILED", "core did not start", EncodableMap{{"exit", 3}});
        } else {
          // Code only: the message is absent and the details come back null, as checked below.
          result->error("BUSY");
        }
      });
  try {
    runUntilDone(channel_.invoke("withDetails"));
    FAIL() << "no exception";
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.code(), "START_FAILED");
    EXPECT_EQ(e.message(), "core did not start");
    EXPECT_EQ(e.details(), EncodableValue(EncodableMap{{"exit", 3}}));
    // what() joins the code and message in the form PlatformException(code, message).
    EXPECT_STREQ(e.what(), "PlatformException(START_FAILED, core did not start)");
  }
  try {
    runUntilDone(channel_.invoke("plain"));
    FAIL() << "no exception";
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.code(), "BUSY");
    EXPECT_TRUE(e.details().isNull());
  }
}

TEST_F(ChannelTest, NotImplementedAndMissingHandlerAreMissingPlugin) {
  auto expectMissing = [&](const std::string& method) {
    try {
      runUntilDone(channel_.invoke(method));
      FAIL() << "no exception";
    } catch (const MissingPluginException& e) {
      EXPECT_EQ(e.method(), method);
      EXPECT_EQ(e.channel(), "corvel.proxy");
      EXPECT_STREQ(
          e.what(),
          ("No implementation found for method " + method + " on channel corvel.proxy").c_str());
    }
  };
  // Before any handler is set, the host has nothing on the channel, which also counts as a missing
  // plugin.
  expectMissing("noHandlerYet");
  host_.setMethodCallHandler(
      [](const embedding::MethodCall&, std::unique_ptr<embedding::MethodResult> result) {
        result->notImplemented();
      });
  expectMissing("unknown");
  host_.setMethodCallHandler(
      [](const embedding::MethodCall&, std::unique_ptr<embedding::MethodResult>) {
        // dropped unanswered
      });
  // A handler that drops result unanswered is reported the same way as notImplemented.
  expectMissing("dropped");
}

TEST_F(ChannelTest, AnUndecodableReplyIsABadResponseError) {
  // A raw handler on the same name bypasses the codec; invoke must turn two bytes it cannot read
  // as a reply into code bad-response.
  engine_.messenger().setMessageHandler(
      "corvel.proxy", [](const std::vector<uint8_t>&, embedding::BinaryReply reply) {
        reply({0x07, 0x01});
      });
  try {
    runUntilDone(channel_.invoke("anything"));
    FAIL() << "no exception";
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.code(), "bad-response");
  }
}

TEST_F(ChannelTest, CallsInFlightOutliveTheChannelObject) {
  host_.setMethodCallHandler(
      [](const embedding::MethodCall&, std::unique_ptr<embedding::MethodResult> result) {
        result->success("late");
      });
  auto channel = std::make_unique<AsyncMethodChannel>(app_, "corvel.proxy");
  Task<EncodableValue> call = channel->invoke("x");
  // Destroying the channel while the call is pending must not lose it: the reply still reaches the
  // Task.
  channel.reset();
  EXPECT_EQ(runUntilDone(std::move(call)), EncodableValue("late"));
}

TEST_F(ChannelTest, CoroutineHandlersAnswerTheHost) {
  channel_.setMethodCallHandler([](embedding::MethodCall call) -> Task<EncodableValue> {
    co_await sleep(1600ms);  // answers later, on virtual time
    if (call.method == "echo") co_return call.arguments;
    if (call.method == "fail") throw PlatformException("BAD", "bad input");
    if (call.method == "crash") throw std::runtime_error("broken");
    throw MissingPluginException(call.method, "corvel.proxy");
  });
  struct Case {
    const char* method;
    std::string expected;
  };
  // On the host side, PlatformException keeps its code and message, any other exception becomes
  // code error with what() as the message, and MissingPluginException becomes notImplemented.
  const Case cases[] = {{"echo", "success:hello"},
                        {"fail", "error:BAD:bad input"},
                        {"crash", "error:error:broken"},
                        {"other", "notImplemented"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    std::optional<std::string> got;
    // The reply arrives only after the handler's 1600ms sleep, so got stays empty until the loop
    // runs.
    host_.invokeMethod(c.method, "hello", [&got](embedding::MethodResponse response) {
      if (auto* s = std::get_if<embedding::MethodSuccess>(&response)) {
        got = "success:" + *s->value.getIf<std::string>();
      } else if (auto* e = std::get_if<embedding::MethodError>(&response)) {
        got = "error:" + e->code + ":" + e->message.value_or("");
      } else {
        got = "notImplemented";
      }
    });
    const Duration before = time_.elapsed();
    runLoopUntil([&] { return got.has_value(); });
    EXPECT_EQ(*got, c.expected);
    // Each answer costs exactly the handler's sleep, showing the reply was not sent before it
    // ended.
    EXPECT_EQ(time_.elapsed() - before, Duration(1600ms));
  }
}

}  // namespace
}  // namespace corvelo
