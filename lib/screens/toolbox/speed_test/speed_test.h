#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "lib/core/async/cancel_token.h"
#include "lib/core/async/lifetime.h"
#include "lib/core/async/scheduler.h"
#include "lib/core/async/task.h"

namespace corvelo {

// The speed test: one download on the direct route and then, when the local proxy ran at
// opening, one through it, with the running rate and share of each, stop buttons, and the
// comparison at the end. The body is counted as it arrives and thrown away, so the test
// holds no more than the HTTP client's buffer whatever the file's size. No widgets; the view
// reads state() whenever changed() runs. Destroying it cancels both downloads and reports
// nothing more.
class SpeedTest {
 public:
  enum class Route { Direct, Proxy };

  // The longest silence while a body arrives (the HTTP client's idle-receive limit).
  static constexpr Duration kReceiveTimeout = std::chrono::seconds(30);
  // Connecting is bounded too, so that a host that never answers ends in an error.
  static constexpr Duration kConnectTimeout = std::chrono::seconds(30);
  static constexpr double kFinishedShare = 0.999;
  static constexpr int64_t kMeasuredBytes = 64 * 1024;
  static constexpr const char* kUserAgent =
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/120.0.0.0 Safari/537.36";

  struct RouteState {
    double speed = 0;     // Mbps: running while it downloads, final once it completes
    double progress = 0;  // share of the file received, 0 to 1
    bool testing = false;
    int64_t received = 0;  // bytes
    bool whole = false;    // the whole file arrived
    // A route stopped before enough arrived measured nothing: a few bytes of a slow server
    // say nothing of the line's rate.
    bool measured() const { return whole || received >= kMeasuredBytes; }
    bool operator==(const RouteState&) const = default;
  };
  struct State {
    bool isTesting = false;
    bool proxyRunning = false;  // read once at opening
    bool showResults = false;  // once a route measured a rate
    RouteState direct;
    RouteState proxy;
    std::string errorMessage;  // translated, "" for none
    std::string statusKey;     // translation key of the status line, "" for none
  };

  // The proxy route compared with the direct one.
  struct Comparison {
    bool proxyFaster = false;  // an equal rate counts as slower
    std::string percent;       // |difference| / direct × 100, 1 decimal; 0 without a direct rate
    std::string difference;    // |proxy − direct| in Mbps, 2 decimals
  };
  static Comparison compare(double directSpeed, double proxySpeed);

  struct Services {
    std::function<void(const std::string& event)> logEvent;
    // The stopwatch. The rate measures a real socket, so it runs on the real steady clock,
    // not on the scheduler's (virtual in tests).
    std::function<std::chrono::steady_clock::time_point()> clock = [] {
      return std::chrono::steady_clock::now();
    };
  };

  // url is read at the start of each download (the field may change between the two).
  SpeedTest(bool proxyRunning, std::function<std::string()> url, Services services,
            std::function<void()> changed);
  ~SpeedTest();
  SpeedTest(const SpeedTest&) = delete;
  SpeedTest& operator=(const SpeedTest&) = delete;

  // The start button: logs "speedtest" and runs the sequence. Ignored while a test runs.
  void start();
  // The stop buttons of the two progress items.
  void stopDirect();
  void stopProxy();

  const State& state() const { return state_; }
  // Bumped at every start: a download of an earlier run never writes the state.
  unsigned runId() const { return run_; }

 private:
  struct Handle {
    CancelToken token;
    bool exists = false;
    bool live() const { return exists && !token.cancelled(); }
  };

  Task<void> sequence(unsigned run);
  Task<void> proxyAfterStop(unsigned run);
  // One download; throws what the HTTP client throws (a cancellation included).
  Task<void> measure(Route route, unsigned run);
  void progressed(Route route, int64_t received, std::optional<int64_t> total,
                  std::chrono::steady_clock::time_point started);
  double secondsSince(std::chrono::steady_clock::time_point started) const;
  bool current(unsigned run) const { return run == run_; }
  bool cancelledByUser(Route route) const;
  // Whether a download's continuation must leave the state alone: the owner is gone, a newer
  // run began, or the user stopped that route (the stop has taken over).
  bool overtaken(const LifetimeToken& alive, unsigned run, Route route) const;
  void routeDone(Route route);
  void beginProxyRoute();
  void endRun();
  void proxyFailed(const std::exception& error);
  RouteState& routeState(Route route) {
    return route == Route::Direct ? state_.direct : state_.proxy;
  }
  Handle& handle(Route route) { return route == Route::Direct ? direct_ : proxy_; }
  // The error in the user's words, naming `host` where it is known.
  void fail(const char* key, const std::exception& error, const std::string& host);
  void notify();

  std::function<std::string()> url_;
  Services services_;
  std::function<void()> changed_;
  State state_;
  Handle direct_;
  Handle proxy_;
  unsigned run_ = 0;
  Lifetime lifetime_;
};

}  // namespace corvelo
