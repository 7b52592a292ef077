#include "lib/screens/toolbox/speed_test/speed_test.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <memory>

#include "lib/core/http/http_types.h"
#include "lib/core/http/streaming_http_client.h"
#include "lib/core/log.h"
#include "lib/services/backend/secure_url.h"
#include "lib/services/readable_error.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/number_text.h"
#include "lib/utils/proxy_http_client.h"

namespace corvelo {
namespace {

constexpr const char* kTexts = "network_acceleration.speed_test.";

std::string key(const char* name) {
  return std::string(kTexts) + name;
}

std::optional<int64_t> lengthOf(const HttpHeaders& headers) {
  std::optional<std::string> text = headers.get("Content-Length");
  if (!text) return std::nullopt;
  int64_t value = 0;
  const char* end = text->data() + text->size();
  auto [stop, fault] = std::from_chars(text->data(), end, value);
  if (fault != std::errc() || stop != end || value < 0) return std::nullopt;
  return value;
}

double megabitsPerSecond(int64_t bytes, double seconds) {
  return static_cast<double>(bytes) * 8 / seconds / 1000000;
}

// A server that answered and then stopped sending (went silent for the receive limit, or
// dropped the connection): not a network it could not reach.
class DownloadStalled : public std::runtime_error {
 public:
  DownloadStalled(int64_t received, const std::string& clientText)
      : std::runtime_error(clientText), received_(received) {}
  int64_t received() const { return received_; }

 private:
  int64_t received_;
};

// A server that took the connection and then sent no answer for the receive limit: it was
// reached, it did not answer.
class NoAnswer : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string megabytes(int64_t bytes) {
  return number_text::fixedHalfAway(static_cast<double>(bytes) / 1000000, 1);
}

}  // namespace

SpeedTest::Comparison SpeedTest::compare(double directSpeed, double proxySpeed) {
  double difference = proxySpeed - directSpeed;
  double percent = directSpeed > 0 ? difference / directSpeed * 100 : 0;
  return Comparison{difference > 0, number_text::fixedHalfAway(std::fabs(percent), 1),
                    number_text::fixedHalfAway(std::fabs(difference), 2)};
}

SpeedTest::SpeedTest(bool proxyRunning, std::function<std::string()> url, Services services,
                     std::function<void()> changed)
    : url_(std::move(url)), services_(std::move(services)), changed_(std::move(changed)) {
  state_.proxyRunning = proxyRunning;
}

SpeedTest::~SpeedTest() {
  lifetime_.end();
  for (Handle* h : {&direct_, &proxy_})
    if (h->live()) h->token.cancel();
}

void SpeedTest::notify() {
  if (changed_) changed_();
}

void SpeedTest::start() {
  if (state_.isTesting) return;
  if (services_.logEvent) services_.logEvent("speedtest");
  for (Handle* h : {&direct_, &proxy_})
    if (h->live()) h->token.cancel();
  ++run_;
  bool proxyRunning = state_.proxyRunning;
  state_ = State{};
  state_.proxyRunning = proxyRunning;
  state_.isTesting = true;
  state_.direct.testing = true;
  state_.statusKey = key("testing_direct");
  notify();
  spawn(sequence(run_));
}

double SpeedTest::secondsSince(std::chrono::steady_clock::time_point started) const {
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(services_.clock() - started);
  return static_cast<double>(elapsed.count()) / 1000;
}

bool SpeedTest::cancelledByUser(Route route) const {
  const Handle& h = route == Route::Direct ? direct_ : proxy_;
  return h.exists && h.token.cancelled();
}

void SpeedTest::fail(const char* name, const std::exception& error, const std::string& host) {
  std::string reason;
  if (auto* stalled = dynamic_cast<const DownloadStalled*>(&error)) {
    reason = fillPlaceholders(tr(key(host.empty() ? "stalled" : "stalled_host")),
                              {{"host", host}, {"megabytes", megabytes(stalled->received())}}) +
             "\n" + stalled->what();
  } else if (auto* silent = dynamic_cast<const NoAnswer*>(&error)) {
    reason =
        fillPlaceholders(tr(key(host.empty() ? "no_answer" : "no_answer_host")), {{"host", host}}) +
        "\n" + silent->what();
  } else {
    reason = readableError(error, host);
  }
  state_.errorMessage = fillPlaceholders(tr(key(name)), {{"error", reason}});
}

void SpeedTest::routeDone(Route route) {
  RouteState& r = routeState(route);
  r.testing = false;
  r.progress = 1;
}

void SpeedTest::beginProxyRoute() {
  state_.statusKey = key("testing_proxy");
  state_.proxy.testing = true;
}

void SpeedTest::endRun() {
  state_.showResults = state_.direct.measured() || state_.proxy.measured();
  state_.isTesting = false;
}

void SpeedTest::proxyFailed(const std::exception& error) {
  state_.proxy.testing = false;
  // Not the download's host: on this route the local proxy may be the one that failed.
  fail("error_proxy", error, "");
  endRun();
}

bool SpeedTest::overtaken(const LifetimeToken& alive, unsigned run, Route route) const {
  return !alive || !current(run) || cancelledByUser(route);
}

void SpeedTest::progressed(Route route, int64_t received, std::optional<int64_t> total,
                           std::chrono::steady_clock::time_point started) {
  RouteState& r = routeState(route);
  r.received = received;
  if (!total || *total <= 0) return;
  double seconds = secondsSince(started);
  if (seconds <= 0) return;
  double share = static_cast<double>(received) / static_cast<double>(*total);
  r.progress = std::min(share, 1.0);
  r.speed = megabitsPerSecond(received, seconds);
  r.whole = r.whole || share >= kFinishedShare;
  if (share >= kFinishedShare && r.testing) {
    // Counted as finished at once; the completion only sets the final rate.
    routeDone(route);
    if (route == Route::Direct && state_.proxyRunning) {
      beginProxyRoute();
    } else {
      endRun();
    }
  }
  notify();
}

Task<void> SpeedTest::measure(Route route, unsigned run) {
  LifetimeToken alive = lifetime_.token();
  if (!alive || !current(run)) co_return;
  Handle& h = handle(route);
  h.token = CancelToken();
  h.exists = true;
  CancelToken cancel = h.token;
  std::string url = url_ ? url_() : "";
  StreamingHttpClient client;
  client.options().headers.set("User-Agent", kUserAgent);
  if (route == Route::Proxy) {
    client.setAdapter(std::make_shared<CorvelProxyAwareAdapter>());
    printLine("开始代理下载测试文件: " + url);
  }
  auto started = services_.clock();
  HttpRequest request;
  request.url = url;
  request.headers.set("User-Agent", kUserAgent);
  request.receiveTimeout = kReceiveTimeout;
  request.connectTimeout = kConnectTimeout;
  auto opening = client.stream(std::move(request), cancel);
  std::unique_ptr<HttpStream> stream;
  try {
    stream = co_await opening;
  } catch (const HttpError& error) {
    if (error.kind() == HttpErrorKind::ReceiveTimeout) throw NoAnswer(error.what());
    throw;
  }
  if (!alive || !current(run)) co_return;
  std::optional<int64_t> total = lengthOf(stream->headers());
  int64_t received = 0;
  while (true) {
    std::optional<std::string> piece;
    try {
      auto reading = stream->next();
      piece = co_await reading;
    } catch (const HttpError& error) {
      if (error.kind() == HttpErrorKind::Cancelled) throw;
      throw DownloadStalled(received, error.what());
    }
    if (!alive || !current(run)) co_return;
    if (!piece) break;
    received += static_cast<int64_t>(piece->size());
    progressed(route, received, total, started);
  }
  double seconds = secondsSince(started);
  if (seconds > 0 && received > 0) {
    routeState(route).received = received;
    routeState(route).whole = true;
    routeState(route).speed = megabitsPerSecond(received, seconds);
    routeDone(route);
    if (route == Route::Proxy) endRun();
    notify();
  }
}

Task<void> SpeedTest::sequence(unsigned run) {
  LifetimeToken alive = lifetime_.token();
  try {
    try {
      auto direct = measure(Route::Direct, run);
      co_await direct;
    } catch (const std::exception& error) {
      if (overtaken(alive, run, Route::Direct)) co_return;
      state_.direct.testing = false;
      fail("error_direct", error, url_ ? urlHost(url_()) : "");
      state_.isTesting = false;
      notify();
      co_return;
    }
    // A stop that came as the body ended has moved on already.
    if (overtaken(alive, run, Route::Direct)) co_return;
    routeDone(Route::Direct);
    if (state_.proxyRunning) {
      beginProxyRoute();
      notify();
      try {
        auto proxy = measure(Route::Proxy, run);
        co_await proxy;
        if (overtaken(alive, run, Route::Proxy)) co_return;
        routeDone(Route::Proxy);
      } catch (const std::exception& error) {
        if (overtaken(alive, run, Route::Proxy)) co_return;
        proxyFailed(error);
      }
    }
    endRun();
    notify();
  } catch (const std::exception& error) {
    if (!alive || !current(run)) co_return;
    fail("error_general", error, "");
    state_.isTesting = false;
    state_.direct.testing = false;
    state_.proxy.testing = false;
    notify();
  }
}

Task<void> SpeedTest::proxyAfterStop(unsigned run) {
  LifetimeToken alive = lifetime_.token();
  try {
    auto proxy = measure(Route::Proxy, run);
    co_await proxy;
  } catch (const std::exception& error) {
    if (overtaken(alive, run, Route::Proxy)) co_return;
    proxyFailed(error);
    notify();
  }
}

void SpeedTest::stopDirect() {
  if (!direct_.live() || !state_.direct.testing) return;
  direct_.token.cancel();
  routeDone(Route::Direct);
  if (state_.proxyRunning) {
    beginProxyRoute();
    notify();
    spawn(proxyAfterStop(run_));
  } else {
    endRun();
    notify();
  }
}

void SpeedTest::stopProxy() {
  if (!proxy_.live() || !state_.proxy.testing) return;
  proxy_.token.cancel();
  routeDone(Route::Proxy);
  endRun();
  notify();
}

}  // namespace corvelo
