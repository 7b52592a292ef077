#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/core/async/scheduler.h"
#include "lib/core/async/task.h"
#include "lib/core/async/timer.h"

namespace corvelo {

// Keeps the remotely managed data current: the remote configuration (every pair becomes a
// setting) at start and every 1800 s, the AI model list when a new version is announced, and
// once per start the operator's server domain and auth API address, picked by probing.
class BackgroundService {
 public:
  static BackgroundService& instance();

  static constexpr Duration kCheckPeriod = std::chrono::seconds(1800);
  static constexpr Duration kProbeLimit = std::chrono::seconds(20);
  // Each download of the configuration or the model list ends within this, so a stalled host
  // never piles up checks.
  static constexpr Duration kDownloadLimit = std::chrono::seconds(30);

  void start();
  void stop();
  bool started() const { return started_; }
  // An AI model list is stored and current.
  bool initialized() const { return initialized_; }
  // Whether a check or probe begun by start() or the timer still runs.
  bool busy() const { return running_ > 0; }

  Task<bool> isModelsExist();
  Task<void> doDownloadConfig(bool modelsExist);
  Task<bool> processConfig(nlohmann::json map, bool modelsExist);
  // The model list keeps the order of its members as received.
  Task<bool> processModels(nlohmann::ordered_json map, int64_t version);
  // The two probes that start() runs once.
  Task<void> checkAndGetBestServerDomain();
  Task<void> checkAndGetBestAuthUrl();

  // Tests: a fresh instance, and shorter time limits for stalled hosts.
  static void resetForTesting();
  static void setTimeLimitsForTesting(Duration download, Duration probe);

 private:
  BackgroundService() = default;

  Task<void> checkConfiguration();
  Task<bool> downloadConfigFrom(std::string url, bool modelsExist);
  Task<void> doDownloadModels(bool modelsExist);
  Task<bool> downloadModelsFrom(std::string url, int64_t version);
  Task<bool> isGoodDomain(std::string domain);
  Task<bool> isAliveAuthUrl(std::string baseUrl);
  void finishInitialize() { initialized_ = true; }
  Task<void> tracked(Task<void> work);

  static std::unique_ptr<BackgroundService>& holder();

  Timer timer_;
  bool started_ = false;
  bool initialized_ = false;
  int running_ = 0;
};

}  // namespace corvelo
