#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/async/task.h"
#include "lib/core/async/timer.h"
#include "lib/services/backend/distribution_info.h"
#include "lib/services/backend/rpc_client.h"

namespace corvelo {

// Usage events (a name and optional parameters) with the device's and app's particulars,
// queued and sent in batches to the hosted backend: every 5 s, and at once when 100 rows have
// piled up. Nothing waits for the backend and no failure reaches the caller.
class EventLoggingService {
 public:
  static constexpr size_t kBatchRows = 100;
  static constexpr std::chrono::seconds kSendPeriod{5};
  static constexpr std::chrono::seconds kSendTimeout{10};  // one batch's call

  struct Options {
    std::filesystem::path machineIdFile = "/etc/machine-id";
    DistributionInfoPaths distributionPaths;
  };

  // The process's one instance, made at first use.
  static EventLoggingService& instance();

  EventLoggingService();
  explicit EventLoggingService(Options options);
  EventLoggingService(const EventLoggingService&) = delete;
  EventLoggingService& operator=(const EventLoggingService&) = delete;

  // Runs once; later calls do nothing. Keeps the client, reads the device's particulars and
  // `enable_event_logging`, and starts the send timer.
  Task<void> initialize(RpcClient& client);

  // Queues one event; dropped before initialisation and when logging is off.
  void logEvent(const std::string& name,
                std::optional<nlohmann::json> parameters = std::nullopt);

  // Sends the queue as one batch, waiting at most 10 s; on failure (the time limit included)
  // the batch goes back behind the rows logged meanwhile when the two fit in 100 rows, else
  // it is dropped.
  Task<void> sendEvents();

  // Set once by the start-up account check.
  void setUserId(std::string userId) { userId_ = std::move(userId); }

  bool initialized() const { return initialized_; }
  bool enabled() const { return enabled_; }
  bool sending() const { return sending_; }
  const std::vector<nlohmann::ordered_json>& queue() const { return queue_; }
  const std::string& userId() const { return userId_; }
  const std::string& deviceId() const { return deviceId_; }

  // The local time of `at` as ISO 8601 without a zone: milliseconds always, microseconds
  // when not zero ("2025-03-07T01:30:00.120" or "2025-03-07T01:30:00.120450").
  static std::string formatTimestamp(std::chrono::system_clock::time_point at);

 private:
  void startTimer();

  Options options_;
  RpcClient* client_ = nullptr;
  bool initializing_ = false;
  bool initialized_ = false;
  bool enabled_ = true;
  bool sending_ = false;
  std::vector<nlohmann::ordered_json> queue_;
  std::string userId_ = "0";
  std::string deviceId_;
  std::optional<std::string> deviceInfo_;
  std::string appVersion_;
  std::string osInfo_;
  Timer timer_;
};

}  // namespace corvelo
