/*
 * Collects usage events as JSON rows and sends them in batches to the backend's "log_user_events"
 * call. initialize has to finish first: it fills the device, app and OS fields and starts the
 * periodic timer, and until then logEvent drops every event. The timer and a full queue both start
 * sendEvents without waiting for it. The sending_ flag lets one batch travel at a time, and rows
 * logged in the meantime queue up behind it.
 */
#include "lib/services/event_logging_service.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <utility>

#include "lib/core/app_version.h"
#include "lib/core/async/offload.h"
#include "lib/core/async/scheduler.h"
#include "lib/core/async/time_limit.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/linux_device_info.h"

namespace corvelo {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::string randomUuidV4() {
  std::random_device rd;
  std::mt19937_64 rng((uint64_t(rd()) << 32) ^ rd());
  unsigned char b[16];
  for (auto& x : b) x = static_cast<unsigned char>(rng());
  // Sets the version nibble to 4 and the top two bits of byte 8 to binary 10, as a random version
  // 4 UUID requires.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

// One send; `sent` says whether the backend took it (the send may outlive its time limit).
Task<void> callLogUserEvents(RpcClient& client, ordered_json params, std::shared_ptr<bool> sent) {
  // The shared flag outlives sendEvents, so a call that finishes after its time limit still has a
  // flag to set; the flag stays false unless the call completes.
  auto call = client.rpc("log_user_events", std::move(params));
  co_await std::move(call);
  *sent = true;
}

}  // namespace

EventLoggingService& EventLoggingService::instance() {
  static EventLoggingService service;
  return service;
}

EventLoggingService::EventLoggingService() : EventLoggingService(Options{}) {}

EventLoggingService::EventLoggingService(Options options) : options_(std::move(options)) {}

std::string EventLoggingService::formatTimestamp(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  auto micros = duration_cast<microseconds>(at.time_since_epoch()).count();
  auto secs = micros / 1000000;
  auto rest = micros % 1000000;
  // Division truncates toward zero, so a time before the epoch borrows one second: -1.5 s gives
  // secs -1 and rest -500000, which become -2 and 500000.
  if (rest < 0) {
    rest += 1000000;
    --secs;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                        static_cast<int>(rest / 1000));
  // Microseconds are added only when the sub-millisecond part is not zero: a rest of 7005 prints
  // ".007" and then "005".
  if (rest % 1000 != 0)
    std::snprintf(buf + n, sizeof buf - n, "%03d", static_cast<int>(rest % 1000));
  return buf;
}

Task<void> EventLoggingService::initialize(RpcClient& client) {
  // initializing_ turns away a second call made while this one waits at a co_await, and
  // initialized_ is set only at the very end.
  if (initialized_ || initializing_) co_return;
  initializing_ = true;
  client_ = &client;
  appVersion_ = appVersion();
  // Named, not a temporary: GCC 12 mishandles temporaries with captures in co_await.
  auto readNames = [paths = options_.distributionPaths] { return readDistributionInfo(paths); };
  DistributionInfo distribution = co_await offload(std::move(readNames));
  osInfo_ = "Linux " + distribution.osName();
  LinuxDeviceInfo device(options_.machineIdFile);
  deviceInfo_ = co_await device.machineId();
  // The device id falls back from the machine id to the stored device_id setting, and last to a
  // new random UUID that is saved there so later starts reuse it.
  deviceId_ = deviceInfo_.value_or("");
  if (deviceId_.empty()) {
    deviceId_ = co_await AppSetting::getUserStringConfig("device_id", "");
    if (deviceId_.empty()) {
      deviceId_ = randomUuidV4();
      co_await AppSetting::setUserStringConfig("device_id", deviceId_);
    }
  }
  enabled_ = co_await AppSetting::getUserBoolConfig("enable_event_logging", true);
  startTimer();
  initialized_ = true;
}

void EventLoggingService::startTimer() {
  timer_.cancel();
  timer_ = Timer::periodic(kSendPeriod, [this] {
    // A tick that comes during a send does nothing, and the rows wait for the first tick after
    // sending_ clears.
    if (!queue_.empty() && !sending_) spawn(sendEvents());
  });
}

void EventLoggingService::logEvent(const std::string& name, std::optional<json> parameters) {
  if (!initialized_ || !enabled_) return;
  ordered_json row;
  row["event_name"] = name;
  row["user_id"] = userId_;
  row["device_id"] = deviceId_;
  row["app_version"] = appVersion_;
  row["os_info"] = osInfo_;
  row["device_info"] = deviceInfo_ ? ordered_json(*deviceInfo_) : ordered_json(nullptr);
  row["timestamp"] = formatTimestamp(wallNow());
  // Replacing bytes that are not UTF-8 (a file name, say) keeps dump() from throwing at the
  // caller, and keeps one bad row from failing every later batch.
  row["parameters"] = parameters ? ordered_json(parameters->dump(
                                       -1, ' ', false, json::error_handler_t::replace))
                                 : ordered_json(nullptr);
  queue_.push_back(std::move(row));
  // When a send is already under way, sendEvents returns at once and the full queue waits for the
  // timer.
  if (queue_.size() >= kBatchRows) spawn(sendEvents());
}

Task<void> EventLoggingService::sendEvents() {
  if (sending_ || queue_.empty() || !client_) co_return;
  sending_ = true;
  // Moving the queue out lets rows logged during the await start a new queue; clear() gives the
  // moved-from vector a known empty state.
  std::vector<ordered_json> batch = std::move(queue_);
  queue_.clear();
  ordered_json params;
  params["events"] = batch;
  auto sent = std::make_shared<bool>(false);
  Task<void> send = callLogUserEvents(*client_, std::move(params), sent);
  const bool inTime = co_await waitAtMost(std::move(send), kSendTimeout);
  // On failure the batch waits for the next send, given room; a send that ends after its
  // limit changes nothing.
  const bool failed = !inTime || !*sent;
  // For example, a failed batch of 80 rows with 15 rows logged meanwhile makes 95 and goes back,
  // but with 30 logged meanwhile it would make 110 and is dropped.
  if (failed && queue_.size() + batch.size() <= kBatchRows)
    queue_.insert(queue_.end(), std::make_move_iterator(batch.begin()),
                  std::make_move_iterator(batch.end()));
  sending_ = false;
}

}  // namespace corvelo
