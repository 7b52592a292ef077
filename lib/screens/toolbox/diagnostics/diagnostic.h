#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/core/async/cancel_token.h"
#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/screens/server_selection/latency_probe.h"
#include "lib/utils/proxy_core/server_list.h"

namespace corvelo {

// The connection diagnosis: four checks one after the other (the internet, the relay
// servers, the current server, the proxy-core executable), each result kept as soon as its
// check ends. No widgets; the view reads state() whenever changed() runs. Destroying it ends
// a run: nothing is reported afterwards and no further check starts.
class Diagnostic {
 public:
  using ServerRecordMap = proxy_core::ServerRecordMap;

  static constexpr int kSteps = 4;
  enum StepIndex { kNetwork = 0, kService = 1, kCurrentServer = 2, kSystemPermission = 3 };
  static constexpr Duration kPause = std::chrono::seconds(1);
  static constexpr Duration kHttpLimit = std::chrono::seconds(10);
  static constexpr Duration kTcpLimit = std::chrono::seconds(5);
  // The service step stops after this many servers have connected.
  static constexpr int kEnoughServers = 3;

  struct HttpResult {
    bool success = false;
    int statusCode = 0;
    std::optional<std::string> data;
    std::optional<std::string> error;
  };
  struct ServerResult {
    bool success = false;
    int64_t responseTime = 0;  // whole milliseconds
    std::optional<std::string> error;
  };

  struct Services {
    std::shared_ptr<LatencyProbe> probe;
    // The host name of a server record; throws for a record it cannot name.
    std::function<Task<std::string>(ServerRecordMap record)> hostOf;
    // The folder of the host program, beside which the proxy core lies in "plugins".
    std::filesystem::path hostFolder;
    std::function<void(const std::string& event)> logEvent;

    // GIO connects, the server list's naming, the running executable's folder.
    static Services production(std::function<void(const std::string& event)> logEvent);
  };

  struct Step {
    bool passed = false;
    std::string message;
  };
  struct State {
    bool started = false;
    bool running = false;
    bool done = false;
    int currentStep = 0;  // -1 between the reset of a run and its first step
    std::array<Step, kSteps> steps{};
  };

  Diagnostic(Services services, std::function<void()> changed);
  ~Diagnostic();
  Diagnostic(const Diagnostic&) = delete;
  Diagnostic& operator=(const Diagnostic&) = delete;

  // The confirmation's start and the restart button: a new run from the first step. Ignored
  // while a run is in progress.
  void start();
  const State& state() const { return state_; }
  // Whether a step's row is shown: once the run has reached it.
  bool rowShown(int index) const;
  // Whether a shown row is the working one (spinner) rather than a result.
  bool rowWorking(int index) const;
  bool allPassed() const;

  // One GET with both limits and the browser's headers; never throws.
  static Task<HttpResult> testHttpConnection(std::string url, CancelToken cancel);

 private:
  Task<void> run(CancelToken cancel);
  Task<void> checkNetworkConnection(CancelToken cancel);
  Task<void> checkServiceAvailability(CancelToken cancel);
  Task<void> checkCurrentServerAvailability(CancelToken cancel);
  Task<void> checkSystemPermission();
  Task<ServerResult> testServerConnection(ServerRecordMap server, CancelToken cancel);
  void begin(int index);
  void finish(int index, bool passed, std::string message);
  void notify();

  Services services_;
  std::function<void()> changed_;
  State state_;
  CancelToken cancel_;
  Lifetime lifetime_;
};

}  // namespace corvelo
