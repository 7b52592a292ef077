/*
 * Keeps how many calculators the page shows in a user setting, and logs page openings and count
 * changes through an injectable log. setUp has to come first, because it stores the callback that
 * both the asynchronous read and chooseCount call.
 */
#include "lib/screens/calculator/privacy_calculator_page_state.h"

#include <algorithm>

#include "lib/services/event_logging_service.h"
#include "lib/utils/app_setting.h"

namespace corvelo {

PrivacyCalculatorPageState::PrivacyCalculatorPageState(EventLog log) : log_(std::move(log)) {
  if (!log_)
    log_ = [](const std::string& name, std::optional<nlohmann::json> parameters) {
      EventLoggingService::instance().logEvent(name, std::move(parameters));
    };
}

void PrivacyCalculatorPageState::setUp(std::function<void()> changed) {
  changed_ = std::move(changed);
  spawn(initializeApp());
  log_("inPrivacyCalculator", std::nullopt);
}

Task<void> PrivacyCalculatorPageState::initializeApp() {
  LifetimeToken alive = lifetime_.token();
  int64_t stored = co_await AppSetting::getUserIntConfig(kCountKey, 2);
  if (!alive) co_return;
  // The stored number is clamped to -1..5. rowsFor turns anything at or below 1 into one card and
  // 4 or more into four, so a stored 7 becomes 5 and shows four.
  calculatorCount_ = static_cast<int>(std::clamp<int64_t>(stored, -1, 5));
  if (changed_) changed_();
}

void PrivacyCalculatorPageState::chooseCount(int count) {
  calculatorCount_ = count;
  if (changed_) changed_();
  spawn(AppSetting::setUserIntConfig(kCountKey, count));
  log_("changeCalculatorCount", nlohmann::json{{"count", count}});
}

std::vector<int> PrivacyCalculatorPageState::rowsFor(int count) {
  if (count <= 1) return {1};
  if (count == 2) return {2};
  if (count == 3) return {2, 1};
  return {2, 2};
}

}  // namespace corvelo
