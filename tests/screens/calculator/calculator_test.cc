/*
 * Replays key sequences through a Calculator the way the card's keys drive it, and checks the
 * shown number, including how an entry after "=" pairs with the kept result and operator. It also
 * checks resultText at the edges, the isValidNumber rule, and paste and copy through a
 * MemoryClipboard. Further tests cover the number_text helpers and the privacy calculator page
 * state: how it loads, stores and logs the card count, and how it lays cards out in rows.
 */
#include "lib/screens/calculator/calculator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lib/core/async/run_until_done.h"
#include "lib/core/clipboard.h"
#include "lib/utils/number_text.h"
#include "lib/screens/calculator/privacy_calculator_page_state.h"
#include "lib/utils/app_setting.h"
#include "utils/settings_test_base.h"

namespace corvelo {
namespace {

// Presses keys as the card does: digits, ".", the four operators, "=" and "C".
void press(Calculator& calculator, const std::string& keys) {
  // "×" and "÷" take two bytes each in UTF-8, so they are matched as whole strings before falling
  // back to one byte. "2×3" becomes the keys "2", "×" and "3", and i advances by each key's own
  // length.
  for (size_t i = 0; i < keys.size();) {
    std::string key;
    for (const char* op : {"×", "÷"})
      if (keys.compare(i, std::string(op).size(), op) == 0) key = op;
    if (key.empty()) key = keys.substr(i, 1);
    i += key.size();
    // Spaces are skipped, so a sequence may be written with gaps for reading.
    if (key == " ") continue;
    // Only single digits reach addNumber. Any key that is not a digit, ".", "=" or "C" goes to
    // addOperator, "+" and "-" included.
    if (key[0] >= '0' && key[0] <= '9') calculator.addNumber(key[0] - '0');
    else if (key == ".") calculator.addDecimalPoint();
    else if (key == "=") calculator.calculate();
    else if (key == "C") calculator.clear();
    else calculator.addOperator(key);
  }
}

// An entry typed after "=" pairs with the kept result and operator: "2+3=4=" is 5+4 and gives 9.
// In "9÷0=5" the new digit replaces the error.
TEST(Calculator, KeySequencesShowTheirNumbers) {
  struct Case {
    std::string keys, shown;
  } cases[] = {
      {"", "0"},
      {"7+8=", "15"},
      {"7+8=C", "0"},
      {".", "0."},
      {"..", "0."},
      {"..1", "0.1"},
      {"00", "00"},
      {"9÷0=", "Error"},
      {"9÷0=5", "5"},
      {"-5=", "-5"},
      {"2×+3=", "5"},
      {"2+3+", "5"},
      {"2+3", "3"},
      {"2+3+4=", "9"},
      {"2+3=4=", "9"},
      {"2+=", "4"},    // the operand stays as the second one, as the steps say
      {"2+3==", "5"},  // a second "=" has no new operand
      {"1+2.5=", "3.5"},
      {"1+2.5=.7", "0.7"},
      {"6÷3=", "2"},
      {"5-8=", "-3"},
      {"0×5-0=", "0"},
      {"1÷3=", "0.3333333333"},
      {"2÷3=", "0.6666666667"},
      {".1+.2=", "0.3"},
      {"10÷4=", "2.5"},
      {"1÷2048=", "0.0004882813"},
      {"1÷8000000=", "1.25e-7"},
      {"1÷10000000=", "1e-7"},
      {"1÷3000000=", "0.0000003333"},
      {"9÷0=+5=", "5"},
      {"9÷0=+5+1=", "6"},
      // Whole numbers past 2^63 keep their value instead of wrapping.
      {"9223372036854775807×4=", "36893488147419103000"},
      {"99999999999×99999999999×99999999999=", "9.9999999997e+32"},
  };
  for (const auto& c : cases) {
    // A fresh Calculator for each case, so no entry, operator or error carries over from the case
    // before.
    Calculator calculator;
    press(calculator, c.keys);
    EXPECT_EQ(calculator.shownNumber(), c.shown) << c.keys;
  }
}

// Fractions round to ten decimals and drop trailing zeros. 123456.1234567890123 rounds to
// 123456.1234567890 and shows "123456.123456789", while 0.99999999999 rounds up to "1".
TEST(Calculator, ResultTextsAtTheEdges) {
  EXPECT_EQ(Calculator::resultText(-0.0), "0");
  EXPECT_EQ(Calculator::resultText(9223372036854775807.0), "9223372036854776000");  // 2^63
  EXPECT_EQ(Calculator::resultText(-9.0e18), "-9000000000000000000");
  EXPECT_EQ(Calculator::resultText(1e21), "1e+21");
  EXPECT_EQ(Calculator::resultText(std::numeric_limits<double>::infinity()), "Infinity");
  EXPECT_EQ(Calculator::resultText(-std::numeric_limits<double>::infinity()), "-Infinity");
  EXPECT_EQ(Calculator::resultText(std::nan("")), "NaN");
  EXPECT_EQ(Calculator::resultText(-2.0 / 3.0), "-0.6666666667");
  EXPECT_EQ(Calculator::resultText(0.99999999999), "1");
  EXPECT_EQ(Calculator::resultText(123456.1234567890123), "123456.123456789");
  EXPECT_EQ(Calculator::resultText(-0.00000000001), "-1e-11");
  EXPECT_EQ(Calculator::resultText(0.00000123456789012), "0.0000012346");
}

// 320 nines exceed the largest double, about 1.8e308, so the typed number reads as infinity. 2×∞
// shows "Infinity", then ∞ minus ∞ shows "NaN", and "C" clears that state for the next sum.
TEST(Calculator, TypedNumbersBeyondTheDoubleRange) {
  Calculator calculator;
  press(calculator, "2×");
  for (int i = 0; i < 320; ++i) calculator.addNumber(9);
  press(calculator, "=");
  EXPECT_EQ(calculator.shownNumber(), "Infinity");
  press(calculator, "-");
  for (int i = 0; i < 320; ++i) calculator.addNumber(9);
  press(calculator, "=");
  EXPECT_EQ(calculator.shownNumber(), "NaN");
  press(calculator, "C1+1=");
  EXPECT_EQ(calculator.shownNumber(), "2");
}

// An empty text is valid. Otherwise only an optional leading "-", ASCII digits and at most one
// point pass, with at least one digit among them.
TEST(Calculator, ValidNumbers) {
  for (const char* valid : {"", "-.5", "12.", "007", "-12.5", "0"})
    EXPECT_TRUE(Calculator::isValidNumber(valid)) << valid;
  for (const char* invalid : {"-", ".", "1e5", "abc", "1.5.2", " 1", "+1", "1-", "٣", "0x10", "inf"})
    EXPECT_FALSE(Calculator::isValidNumber(invalid)) << invalid;
}

TEST(Calculator, PasteAndCopy) {
  MemoryClipboard clipboard;
  Calculator calculator;
  press(calculator, "C");
  clipboard.text = "-12.5";
  EXPECT_TRUE(runUntilDone(calculator.pasteFromClipboard(clipboard)));
  EXPECT_EQ(calculator.shownNumber(), "-12.5");
  calculator.addDecimalPoint();  // the pasted point counts
  EXPECT_EQ(calculator.shownNumber(), "-12.5");

  clipboard.text = "abc";
  EXPECT_FALSE(runUntilDone(calculator.pasteFromClipboard(clipboard)));
  EXPECT_EQ(calculator.shownNumber(), "-12.5");

  // Appending that would not leave one number is refused rather than misread later.
  clipboard.text = "2.5";
  // Paste appends to the current entry. "2.5" after "-12.5" would make a second point, so the
  // paste returns false and leaves the display as it was. "25" then makes "-12.525".
  EXPECT_FALSE(runUntilDone(calculator.pasteFromClipboard(clipboard)));
  EXPECT_EQ(calculator.shownNumber(), "-12.5");
  clipboard.text = "25";
  EXPECT_TRUE(runUntilDone(calculator.pasteFromClipboard(clipboard)));
  EXPECT_EQ(calculator.shownNumber(), "-12.525");

  Calculator fresh;
  clipboard.text.reset();
  // An empty clipboard still counts as success and leaves "0". The next digit replaces that zero
  // instead of appending to it.
  EXPECT_TRUE(runUntilDone(fresh.pasteFromClipboard(clipboard)));
  EXPECT_EQ(fresh.shownNumber(), "0");
  press(fresh, "5");
  EXPECT_EQ(fresh.shownNumber(), "5");

  Calculator copying;
  press(copying, "1+2.5=.7");
  EXPECT_TRUE(runUntilDone(copying.copyToClipboard(clipboard)));
  EXPECT_EQ(clipboard.text, "0.7");
  // The first copy holds the shown entry "0.7". The second gives 5.2 because the 0.7 typed after
  // "=" was added to the former result 3.5, making 4.2, and then 1 was added.
  press(copying, "+1=");
  EXPECT_TRUE(runUntilDone(copying.copyToClipboard(clipboard)));
  EXPECT_EQ(clipboard.text, "5.2");
}

TEST(NumberText, ShortestRoundTrip) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{100, "100"}, {0.5, "0.5"}, {12.34, "12.34"}, {1e21, "1e+21"},
               {123456789012345680000.0, "123456789012345680000"}, {0.000001, "0.000001"},
               {1.5e-7, "1.5e-7"}, {-2.5, "-2.5"}, {5e-324, "5e-324"}};
  for (const auto& c : cases) EXPECT_EQ(number_text::shortestRoundTrip(c.value), c.text) << c.text;
  EXPECT_EQ(number_text::fixedHalfAway(7.1234567, 4), "7.1235");
  EXPECT_EQ(number_text::fixedHalfAway(100, 4), "100.0000");
  EXPECT_EQ(number_text::fixedHalfAway(2.675, 2), "2.67");  // 2.67499999... in binary
  // 0.125 is exact in binary, so the half goes away from zero on both signs, giving "0.13" and
  // "-0.13".
  EXPECT_EQ(number_text::fixedHalfAway(0.125, 2), "0.13");
  EXPECT_EQ(number_text::fixedHalfAway(-0.125, 2), "-0.13");
  EXPECT_EQ(number_text::fixedHalfAway(99.995, 2), "100.00");  // 99.99500000000000454...
}

class CalculatorPageTest : public testing::SettingsTestBase {};

TEST_F(CalculatorPageTest, CountIsReadStoredAndLogged) {
  std::vector<std::pair<std::string, std::string>> events;
  auto log = [&](const std::string& name, std::optional<nlohmann::json> parameters) {
    events.emplace_back(name, parameters ? parameters->dump() : "");
  };
  {
    PrivacyCalculatorPageState page(log);
    int redraws = 0;
    // Before setUp the count reads 1. setUp loads the stored count asynchronously and redraws once
    // when it arrives, showing the default of 2.
    EXPECT_EQ(page.calculatorCount(), 1);
    page.setUp([&] { ++redraws; });
    runLoopUntil([&] { return redraws == 1; });
    EXPECT_EQ(page.calculatorCount(), 2);  // the default
    EXPECT_EQ(redraws, 1);
    // chooseCount changes the count, redraws at once and stores the choice, which the settings
    // read below confirms.
    page.chooseCount(3);
    EXPECT_EQ(page.calculatorCount(), 3);
    EXPECT_EQ(redraws, 2);
  }
  // The log is checked only after the page is gone and pending work has run. It holds the
  // page-entry event and then the count change with its parameters.
  runPending();
  EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{
                        {"inPrivacyCalculator", ""}, {"changeCalculatorCount", R"({"count":3})"}}));
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("privacy_calculator_count", 0)), 3);

  // rowsFor puts at most two cards in a row: 3 gives {2, 1}, 9 gives {2, 2}, and 0 still gives one
  // card.
  EXPECT_EQ(PrivacyCalculatorPageState::rowsFor(0), std::vector<int>{1});
  EXPECT_EQ(PrivacyCalculatorPageState::rowsFor(2), std::vector<int>{2});
  EXPECT_EQ(PrivacyCalculatorPageState::rowsFor(3), (std::vector<int>{2, 1}));
  EXPECT_EQ(PrivacyCalculatorPageState::rowsFor(9), (std::vector<int>{2, 2}));
}

}  // namespace
}  // namespace corvelo
