/*
 * Keeps the process-wide time limits, which are the defaults unless a ScopedProviderTimeLimits
 * overrides them, and turns a limit into its error text and back. timeLimitText writes "Time
 * limit: " with a phrase for the kind and whole seconds; timeLimitIn finds such a text inside a
 * longer error.
 */
#include "lib/services/ai/provider_time_limits.h"

#include <array>
#include <cctype>
#include <charconv>
#include <utility>

namespace corvelo {
namespace {

std::optional<ProviderTimeLimits>& overridden() {
  static std::optional<ProviderTimeLimits> limits;
  return limits;
}

constexpr const char* kPrefix = "Time limit: ";
constexpr std::array<std::pair<TimeLimitKind, const char*>, 3> kPhrases = {{
    {TimeLimitKind::connect, "no connection within "},
    {TimeLimitKind::firstByte, "no answer within "},
    {TimeLimitKind::idle, "the answer stopped for "},
}};

}  // namespace

const ProviderTimeLimits& ProviderTimeLimits::current() {
  static const ProviderTimeLimits defaults;
  return overridden() ? *overridden() : defaults;
}

// The override in force before this one is saved, so nested scopes restore in reverse order as
// they end.
ScopedProviderTimeLimits::ScopedProviderTimeLimits(ProviderTimeLimits limits)
    : previous_(overridden()) {
  overridden() = limits;
}

ScopedProviderTimeLimits::~ScopedProviderTimeLimits() {
  overridden() = previous_;
}

std::string timeLimitText(TimeLimitKind kind, Duration limit) {
  // Whole seconds, rounded up, so that a limit below a second never reads as 0 s.
  const long long seconds = (limit.count() + 999) / 1000;
  // For example, 1500 ms gives (1500 + 999) / 1000 = 2, so a first-byte limit reads "Time limit:
  // no answer within 2 s".
  for (const auto& [k, phrase] : kPhrases)
    if (k == kind) return std::string(kPrefix) + phrase + std::to_string(seconds) + " s";
  return std::string(kPrefix) + std::to_string(seconds) + " s";
}

std::optional<TimeLimitHit> timeLimitIn(const std::string& errorText) {
  for (const auto& [kind, phrase] : kPhrases) {
    const std::string marker = std::string(kPrefix) + phrase;
    const size_t at = errorText.find(marker);
    if (at == std::string::npos) continue;
    // The text may carry a provider's own words: digits past a long long's range are no hit.
    const char* first = errorText.data() + at + marker.size();
    const char* last = errorText.data() + errorText.size();
    long long seconds = 0;
    // Phrases are tried in connect, first-byte, idle order; "Time limit: the answer stopped for 30
    // s" yields the idle kind with 30.
    if (first == last || !std::isdigit(static_cast<unsigned char>(*first))) continue;
    if (std::from_chars(first, last, seconds).ec == std::errc()) return TimeLimitHit{kind, seconds};
  }
  return std::nullopt;
}

}  // namespace corvelo
