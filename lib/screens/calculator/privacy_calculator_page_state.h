#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"

namespace corvelo {

// The calculator page's behaviour: how many calculators it shows (1 to 4, kept in the setting
// "privacy_calculator_count") and how they are arranged.
class PrivacyCalculatorPageState {
 public:
  using EventLog = std::function<void(const std::string&, std::optional<nlohmann::json>)>;
  static constexpr const char* kCountKey = "privacy_calculator_count";

  // Logs through the app's usage-event service unless a test gives its own log.
  explicit PrivacyCalculatorPageState(EventLog log = {});

  // Reads the stored count and logs the page's opening; `changed` runs when the count moved.
  void setUp(std::function<void()> changed);
  // A choice of the count menu (1 to 4): shown at once, stored and logged.
  void chooseCount(int count);

  int calculatorCount() const { return calculatorCount_; }
  // Calculators per row, top to bottom: 1 → {1}, 2 → {2}, 3 → {2, 1}, 4 or more → {2, 2}.
  static std::vector<int> rowsFor(int count);

 private:
  Task<void> initializeApp();

  EventLog log_;
  std::function<void()> changed_;
  int calculatorCount_ = 1;
  Lifetime lifetime_;
};

}  // namespace corvelo
