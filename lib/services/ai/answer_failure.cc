/*
 * Turns a failed stream's error into the text its answer keeps. A time limit found in the error
 * text selects a translated notice with its seconds; any other failure uses the caller's fallback.
 */
#include "lib/services/ai/answer_failure.h"

#include "lib/services/ai/provider_time_limits.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

const char* noticeKey(TimeLimitKind kind) {
  switch (kind) {
    case TimeLimitKind::connect:
      return "aichat.time_limits.connect";
    case TimeLimitKind::firstByte:
      return "aichat.time_limits.first_byte";
    case TimeLimitKind::idle:
      return "aichat.time_limits.idle";
  }
  return "aichat.time_limits.idle";
}

}  // namespace

std::string answerAfterFailure(const std::string& arrived, const std::string& errorText,
                               const std::string& otherwise) {
  auto hit = timeLimitIn(errorText);
  const std::string notice =
      hit ? trParams(noticeKey(hit->kind), {{"seconds", std::to_string(hit->seconds)}}) : otherwise;
  // Text that already arrived is kept, with a blank line before the notice; when nothing arrived,
  // the notice stands alone.
  return arrived.empty() ? notice : arrived + "\n\n" + notice;
}

}  // namespace corvelo
