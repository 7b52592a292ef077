// Fuzz entry for the time-limit notice read back out of an answer's failure text, which may
// carry a provider's own error body: any text gives a hit or none, and a notice the app wrote
// reads back as the limit it named.
#include <cstdlib>
#include <string>

#include "lib/services/ai/provider_time_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto hit = corvelo::timeLimitIn(text); hit && hit->seconds < 0) std::abort();
  const auto kind = static_cast<corvelo::TimeLimitKind>(size % 3);
  const long long seconds = size ? data[0] : 0;
  auto back = corvelo::timeLimitIn(corvelo::timeLimitText(kind, corvelo::Duration(seconds * 1000)));
  if (!back || back->kind != kind || back->seconds != seconds) std::abort();
  // The notice's words ("... within 0 s" less "0 s") followed by whatever the input holds.
  const std::string words = corvelo::timeLimitText(kind, corvelo::Duration(0));
  if (auto hit = corvelo::timeLimitIn(words.substr(0, words.size() - 3) + text); hit && hit->seconds < 0)
    std::abort();
  return 0;
}
