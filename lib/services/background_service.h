#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/async/scheduler.h"
#include "lib/core/async/task.h"
#include "lib/core/async/timer.h"

namespace corvelo {

// Keeps the remotely managed data current: the remote configuration (every pair becomes a
// setting) at start and every 1800 s, the AI model list when a new version is announced, and
// once per start the operator's server domain and auth API address, picked by probing.
// While no model list is stored, a failed check is tried again soon, backing off from
// kFirstRetry to the check period, and what went wrong is kept for the pages to tell.
class BackgroundService {
 public:
  // One host that failed during a check, and how.
  struct HostFailure {
    enum class Reason { unreachable, timedOut, status, invalid };
    std::string host;
    Reason reason = Reason::unreachable;
    int status = 0;  // the answer's status, for Reason::status
  };
  // Why the last check left no model list, and when the next one runs.
  struct ModelListProblem {
    std::vector<HostFailure> failures;  // in the order the hosts were asked
    SteadyTime nextTry;
  };

  static BackgroundService& instance();

  static constexpr Duration kCheckPeriod = std::chrono::seconds(1800);
  static constexpr Duration kProbeLimit = std::chrono::seconds(20);
  // Each download of the configuration or the model list ends within this, so a stalled host
  // never piles up checks.
  static constexpr Duration kDownloadLimit = std::chrono::seconds(30);
  static constexpr Duration kFirstRetry = std::chrono::seconds(5);

  void start();
  void stop();
  bool started() const { return started_; }
  // An AI model list is stored and current.
  bool initialized() const { return initialized_; }
  // Whether a check or probe begun by start() or the timer still runs.
  bool busy() const { return running_ > 0; }
  // Set while started, not initialized and the last check has failed.
  const std::optional<ModelListProblem>& modelListProblem() const { return problem_; }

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
  // After a check: no list yet means another try soon; a list ends the retries.
  void afterCheck();
  void noteFailure(const std::string& url, const std::exception& error);
  void noteFailure(const std::string& url, HostFailure::Reason reason, int status = 0);

  static std::unique_ptr<BackgroundService>& holder();

  Timer timer_;
  Timer retry_;
  Duration retryDelay_{0};
  bool started_ = false;
  bool initialized_ = false;
  bool checking_ = false;
  int running_ = 0;
  std::vector<HostFailure> failures_;  // of the check that runs
  std::optional<ModelListProblem> problem_;
};

}  // namespace corvelo
