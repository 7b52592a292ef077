#include <gtest/gtest.h>

#include "accounts_test_base.h"
#include "lib/core/async/timer.h"
#include "lib/services/backend/backend_client.h"

namespace corvelo::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// A backend whose answer takes `delay` of (virtual) time and then fails or succeeds.
class ScriptedRpc : public RpcClient {
 public:
  Task<json> rpc(std::string name, ordered_json params) override {
    calls.push_back({name, params});
    co_await sleep(delay);
    if (fail) throw std::runtime_error("backend down");
    co_return json{{"success", true}};
  }
  struct Call {
    std::string name;
    ordered_json params;
  };
  std::vector<Call> calls;
  std::chrono::milliseconds delay{0};
  bool fail = false;
};

class EventLoggingTest : public AccountsTestBase {
 protected:
  void start(EventLoggingService& service) { runUntilDone(service.initialize(rpc)); }
  std::vector<std::string> names(const std::vector<ordered_json>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["event_name"]);
    return out;
  }
  void logNumbered(int from, int to) {
    for (int i = from; i < to; ++i) events->logEvent("e" + std::to_string(i));
  }
  ScriptedRpc rpc;
};

TEST_F(EventLoggingTest, RowsCarryTheDeviceAndAppParticularsInOrder) {
  setenv("TZ", "America/Noronha", 1);  // UTC-2
  tzset();
  start(*events);
  events->setUserId("user-1");
  events->logEvent("switchPage", json{{"i", 2}});
  events->logEvent("start");
  unsetenv("TZ");
  tzset();
  ASSERT_EQ(events->queue().size(), 2u);
  const ordered_json& row = events->queue()[0];
  std::vector<std::string> keys;
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"event_name", "user_id", "device_id", "app_version",
                                            "os_info", "device_info", "timestamp",
                                            "parameters"}));
  EXPECT_EQ(row["event_name"], "switchPage");
  EXPECT_EQ(row["user_id"], "user-1");
  EXPECT_EQ(row["device_id"], kMachineId);
  EXPECT_EQ(row["device_info"], kMachineId);
  EXPECT_EQ(row["os_info"], "Linux Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(row["timestamp"], "2025-03-06T23:30:00.000");
  EXPECT_EQ(json::parse(row["parameters"].get<std::string>()), json({{"i", 2}}));
  EXPECT_TRUE(events->queue()[1]["parameters"].is_null());
}

TEST_F(EventLoggingTest, TimestampForm) {
  setenv("TZ", "UTC", 1);
  tzset();
  auto at = fixedWallStart();
  EXPECT_EQ(EventLoggingService::formatTimestamp(at), "2025-03-07T01:30:00.000");
  EXPECT_EQ(EventLoggingService::formatTimestamp(at + 120ms), "2025-03-07T01:30:00.120");
  EXPECT_EQ(EventLoggingService::formatTimestamp(at + 120450us), "2025-03-07T01:30:00.120450");
  EXPECT_EQ(EventLoggingService::formatTimestamp(at + 7us), "2025-03-07T01:30:00.000007");
  unsetenv("TZ");
  tzset();
}

TEST_F(EventLoggingTest, EventsBeforeInitialisationAreDropped) {
  events->logEvent("early");
  start(*events);
  EXPECT_TRUE(events->queue().empty());
  time.advance(10s);
  EXPECT_TRUE(rpc.calls.empty());
}

TEST_F(EventLoggingTest, TheTimerSendsEveryFiveSeconds) {
  start(*events);
  time.advance(6s);
  EXPECT_TRUE(rpc.calls.empty());  // nothing queued, nothing sent
  logNumbered(0, 3);
  time.advance(3s);  // the next tick is at 10 s
  EXPECT_TRUE(rpc.calls.empty());
  time.advance(1s);
  ASSERT_EQ(rpc.calls.size(), 1u);
  EXPECT_EQ(rpc.calls[0].name, "log_user_events");
  EXPECT_EQ(rpc.calls[0].params["events"].size(), 3u);
  EXPECT_TRUE(events->queue().empty());
  time.advance(20s);
  EXPECT_EQ(rpc.calls.size(), 1u);
}

TEST_F(EventLoggingTest, TheHundredthRowSendsAtOnceAsOneBatch) {
  start(*events);
  logNumbered(0, 99);
  runPending();
  EXPECT_TRUE(rpc.calls.empty());
  events->logEvent("e99");
  runPending();
  ASSERT_EQ(rpc.calls.size(), 1u);
  EXPECT_EQ(rpc.calls[0].params["events"].size(), 100u);
  EXPECT_EQ(rpc.calls[0].params["events"][99]["event_name"], "e99");
  EXPECT_EQ(time.elapsed(), 0ms);
}

TEST_F(EventLoggingTest, AFailedSendPutsItsBatchBehindNewRowsWhenThereIsRoom) {
  rpc.fail = true;
  rpc.delay = 2s;
  start(*events);
  logNumbered(0, 30);
  time.advance(5s);  // the tick starts a send of 30 rows, which fails 2 s later
  ASSERT_EQ(rpc.calls.size(), 1u);
  EXPECT_TRUE(events->sending());
  logNumbered(30, 50);  // 20 rows logged while it runs
  time.advance(2s);
  EXPECT_FALSE(events->sending());
  auto queued = names(events->queue());
  ASSERT_EQ(queued.size(), 50u);
  EXPECT_EQ(queued.front(), "e30");  // the new rows first, then the failed batch
  EXPECT_EQ(queued[19], "e49");
  EXPECT_EQ(queued[20], "e0");
  EXPECT_EQ(queued.back(), "e29");

  // The next tick sends all of them once the backend is back.
  rpc.fail = false;
  time.advance(3s);
  ASSERT_EQ(rpc.calls.size(), 2u);
  EXPECT_EQ(rpc.calls[1].params["events"].size(), 50u);
  time.advance(2s);
  EXPECT_TRUE(events->queue().empty());
}

TEST_F(EventLoggingTest, AFailedBatchWithoutRoomIsDropped) {
  rpc.fail = true;
  rpc.delay = 2s;
  start(*events);
  logNumbered(0, 100);  // the 100-row trigger
  runPending();
  ASSERT_EQ(rpc.calls.size(), 1u);
  logNumbered(100, 120);
  time.advance(2s);
  auto queued = names(events->queue());
  ASSERT_EQ(queued.size(), 20u);  // 120 would exceed the bound: the batch is lost
  EXPECT_EQ(queued.front(), "e100");
}

TEST_F(EventLoggingTest, OneSendAtATime) {
  rpc.delay = 8s;
  start(*events);
  logNumbered(0, 5);
  time.advance(5s);
  logNumbered(5, 7);
  time.advance(5s);  // a tick while the first send runs starts nothing
  EXPECT_EQ(rpc.calls.size(), 1u);
  time.advance(5s);  // first send done at 13 s; the 15 s tick sends the 2 new rows
  ASSERT_EQ(rpc.calls.size(), 2u);
  EXPECT_EQ(rpc.calls[1].params["events"].size(), 2u);
}

TEST_F(EventLoggingTest, ASendPastTenSecondsCountsAsFailed) {
  rpc.delay = 60s;  // a backend that takes its time
  start(*events);
  time.advance(1s);
  logNumbered(0, 100);  // the trigger starts a send at 1 s, off the timer's beat
  runPending();
  ASSERT_EQ(rpc.calls.size(), 1u);
  time.advance(9s);
  EXPECT_TRUE(events->sending());
  time.advance(1s);  // 10 s after the send began: it has failed, the batch is back
  EXPECT_FALSE(events->sending());
  EXPECT_EQ(events->queue().size(), 100u);
  rpc.delay = 0s;
  time.advance(4s);  // the tick at 15 s sends it again
  ASSERT_EQ(rpc.calls.size(), 2u);
  EXPECT_EQ(rpc.calls[1].params["events"].size(), 100u);
  EXPECT_TRUE(events->queue().empty());
  time.advance(60s);  // the first call's late answer changes nothing
  EXPECT_TRUE(events->queue().empty());
  EXPECT_EQ(rpc.calls.size(), 2u);
}

TEST_F(EventLoggingTest, LoggingSwitchedOff) {
  runUntilDone(AppSetting::setUserStringConfig("enable_event_logging", "FALSE"));
  start(*events);
  EXPECT_FALSE(events->enabled());
  logNumbered(0, 150);
  time.advance(10s);
  EXPECT_TRUE(events->queue().empty());
  EXPECT_TRUE(rpc.calls.empty());
}

TEST_F(EventLoggingTest, InitializeRunsOnce) {
  start(*events);
  ScriptedRpc other;
  runUntilDone(events->initialize(other));
  events->logEvent("x");
  time.advance(5s);
  EXPECT_EQ(rpc.calls.size(), 1u);
  EXPECT_TRUE(other.calls.empty());
}

TEST_F(EventLoggingTest, WithoutAMachineIdAStoredUuidStaysTheDeviceId) {
  std::filesystem::remove(dir / "machine-id");
  start(*events);
  std::string id = events->deviceId();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("device_id", "")), id);
  events->logEvent("start");
  EXPECT_TRUE(events->queue()[0]["device_info"].is_null());

  // A later start reads the stored id back.
  EventLoggingService again(eventOptions());
  runUntilDone(again.initialize(rpc));
  EXPECT_EQ(again.deviceId(), id);
}

TEST_F(EventLoggingTest, BatchesReachTheBackendStandin) {
  BackendClient::Options options;
  BackendClient client(options);
  runUntilDone(client.connect(standin.baseUrl(), standin.options().apiKey));
  runUntilDone(events->initialize(client));
  events->logEvent("switchPage", json{{"i", 3}});
  events->logEvent("con");
  time.advance(5s);
  runLoopUntil([&] { return !events->sending(); });
  auto calls = standin.rpcCalls("log_user_events");
  ASSERT_EQ(calls.size(), 1u);
  const json& sent = calls[0].params["events"];
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["event_name"], "switchPage");
  EXPECT_EQ(sent[0]["parameters"], "{\"i\":3}");
  EXPECT_EQ(sent[1]["parameters"], nullptr);
  EXPECT_EQ(sent[1]["user_id"], "0");
  // The rows go in their own key order.
  EXPECT_LT(calls[0].request.body.find("\"event_name\""), calls[0].request.body.find("\"user_id\""));
  EXPECT_TRUE(events->queue().empty());

  // Bytes that are not UTF-8 neither reach the caller as an error nor stall the queue.
  standin.clearRecords();
  EXPECT_NO_THROW(events->logEvent("open", json{{"file", std::string("a\xff") + "b.txt"}}));
  events->logEvent("close");
  time.advance(5s);
  runLoopUntil([&] { return !events->sending(); });
  calls = standin.rpcCalls("log_user_events");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].params["events"].size(), 2u);
  EXPECT_EQ(json::parse(calls[0].params["events"][0]["parameters"].get<std::string>())["file"],
            "a\xEF\xBF\xBD" "b.txt");
  EXPECT_TRUE(events->queue().empty());

  // A refusing backend keeps the rows for the next try.
  standin.setRpcAnswer("log_user_events", {500, R"({"message":"down"})"});
  events->logEvent("discon");
  time.advance(5s);
  runLoopUntil([&] { return !events->sending(); });
  EXPECT_EQ(names(events->queue()), std::vector<std::string>{"discon"});
}

}  // namespace
}  // namespace corvelo::testing
