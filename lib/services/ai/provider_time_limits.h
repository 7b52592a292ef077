#pragma once

#include <optional>
#include <string>

#include "lib/core/async/scheduler.h"

namespace corvelo {

// The three limits every provider client keeps, so that a provider that stops answering ends
// the answer with a message instead of a spinner that turns for ever.
struct ProviderTimeLimits {
  Duration connect{15'000};     // reaching the provider (TCP and TLS)
  Duration firstByte{120'000};  // from sending the request to the answer's head
  Duration idle{60'000};        // between two pieces of a streamed answer

  static const ProviderTimeLimits& current();
};

// Tests shorten the limits for as long as this lives.
class ScopedProviderTimeLimits {
 public:
  explicit ScopedProviderTimeLimits(ProviderTimeLimits limits);
  ~ScopedProviderTimeLimits();
  ScopedProviderTimeLimits(const ScopedProviderTimeLimits&) = delete;
  ScopedProviderTimeLimits& operator=(const ScopedProviderTimeLimits&) = delete;

 private:
  std::optional<ProviderTimeLimits> previous_;
};

enum class TimeLimitKind { connect, firstByte, idle };

struct TimeLimitHit {
  TimeLimitKind kind;
  long long seconds;
  bool operator==(const TimeLimitHit&) const = default;
};

// The text of the error a client ends with when a limit ran out, such as
// "Time limit: no answer within 120 s". It survives the prefixes the chat layers add.
std::string timeLimitText(TimeLimitKind kind, Duration limit);
// Which limit an error text reports, when it reports one.
std::optional<TimeLimitHit> timeLimitIn(const std::string& errorText);

}  // namespace corvelo
