/*
 * Opens and reads provider answers under the connect, first-byte and idle limits. Each wait arms a
 * one-shot timer whose expiry sets a flag and cancels the wait. The flag lets the resulting
 * HttpError be reported as the time-limit text rather than as a plain cancellation.
 */
#include "lib/services/ai/limited_stream.h"

#include "lib/core/async/timer.h"
#include "lib/services/ai/ai_errors.h"
#include "lib/services/ai/provider_time_limits.h"

namespace corvelo {
namespace {

// A token of its own that follows the caller's: the limit cancels this one only.
class FollowingToken {
 public:
  // The callback cancels a copy of inner_ captured while the constructor runs; inner_ is declared
  // first, so it is built before that capture.
  explicit FollowingToken(CancelToken outer)
      : outer_(std::move(outer)), id_(outer_.onCancel([inner = inner_]() mutable {
          inner.cancel();
        })) {}
  // Unregisters from the caller's token, so a later cancel of that token no longer reaches this
  // one.
  ~FollowingToken() { outer_.removeCallback(id_); }
  FollowingToken(const FollowingToken&) = delete;
  FollowingToken& operator=(const FollowingToken&) = delete;

  const CancelToken& token() const { return inner_; }
  void cancel() { inner_.cancel(); }

 private:
  CancelToken inner_;
  CancelToken outer_;
  uint64_t id_;
};

}  // namespace

Task<std::unique_ptr<HttpStream>> openWithinLimits(StreamingHttpClient& http, HttpRequest request,
                                                   CancelToken cancel) {
  const ProviderTimeLimits limits = ProviderTimeLimits::current();
  request.connectTimeout = limits.connect;
  FollowingToken following(cancel);
  bool expired = false;
  // The first-byte limit cancels only the following token, so the caller's token stays usable.
  Timer limit = Timer::oneShot(limits.firstByte, [&expired, &following] {
    expired = true;
    following.cancel();
  });
  std::unique_ptr<HttpStream> stream;
  try {
    stream = co_await http.stream(std::move(request), following.token());
  } catch (const HttpStatusError&) {
    // A refused status is caught first and rethrown unchanged, so it is never reported as a time
    // limit.
    throw;
  } catch (const HttpError& error) {
    // A cancel that comes from the caller rather than the timer leaves expired false and is
    // rethrown as it is.
    if (expired || error.kind() == HttpErrorKind::ReceiveTimeout)
      throw AIException(timeLimitText(TimeLimitKind::firstByte, limits.firstByte));
    if (error.kind() == HttpErrorKind::ConnectTimeout)
      throw AIException(timeLimitText(TimeLimitKind::connect, limits.connect));
    throw;
  }
  co_return stream;
}

Task<std::optional<std::string>> nextWithinLimit(HttpStream& stream) {
  const Duration idle = ProviderTimeLimits::current().idle;
  bool expired = false;
  Timer limit = Timer::oneShot(idle, [&expired, &stream] {
    expired = true;
    stream.cancel();
  });
  std::optional<std::string> piece;
  try {
    piece = co_await stream.next();
  } catch (const HttpError& error) {
    // An adapter with an idle limit of its own (the local proxy's) ends the same way.
    if (expired || error.kind() == HttpErrorKind::ReceiveTimeout)
      throw AIException(timeLimitText(TimeLimitKind::idle, idle));
    throw;
  }
  co_return piece;
}

}  // namespace corvelo
