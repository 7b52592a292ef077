/*
 * Turns a failed model-list fetch into one translated notice: each host failure becomes a phrase,
 * the phrases are joined with commas, and the whole is either "retrying" or "failed, next try in N
 * seconds", depending on how long remains until the next try.
 */
#include "lib/screens/ai_chat/model_list_notice.h"

#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

std::string failureText(const BackgroundService::HostFailure& failure) {
  using Reason = BackgroundService::HostFailure::Reason;
  // Reason::invalid breaks out to the return below the switch, so it shares that text with any
  // other value the enum may hold.
  switch (failure.reason) {
    case Reason::unreachable:
      return trParams("aichat.model_list.unreachable", {{"host", failure.host}});
    case Reason::timedOut:
      return trParams("aichat.model_list.timed_out", {{"host", failure.host}});
    case Reason::status:
      return trParams("aichat.model_list.status",
                      {{"host", failure.host}, {"status", std::to_string(failure.status)}});
    case Reason::invalid:
      break;
  }
  return trParams("aichat.model_list.invalid", {{"host", failure.host}});
}

}  // namespace

std::string modelListNotice(const BackgroundService::ModelListProblem& problem, SteadyTime now) {
  std::string failures;
  for (const auto& failure : problem.failures)
    failures += (failures.empty() ? "" : ", ") + failureText(failure);
  // Whole seconds, rounded up: "in 0 s" would be a try that has begun.
  const auto left = problem.nextTry - now;
  // For example, 0.3 s left gives 1 and 2.1 s gives 3; only a zero or past time reaches the
  // retrying text.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
  if (seconds <= 0) return trParams("aichat.model_list.retrying", {{"failures", failures}});
  return trParams("aichat.model_list.failed",
                  {{"failures", failures}, {"seconds", std::to_string(seconds)}});
}

}  // namespace corvelo
