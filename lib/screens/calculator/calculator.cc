/*
 * Runs the four-function keypad logic on Calculator's public fields. Digits build currentInput, an
 * operator folds it into accumulator, and calculate() applies pendingOperator and writes
 * displayText. startNewInput means the next digit replaces the input instead of extending it, and
 * hasDecimalPoint allows one point per operand.
 */
#include "lib/screens/calculator/calculator.h"

#include <cmath>

#include "lib/core/clipboard.h"
#include "lib/utils/number_text.h"

namespace corvelo {

void Calculator::addNumber(int digit) {
  std::string text(1, static_cast<char>('0' + digit));
  if (startNewInput) {
    currentInput = text;
    startNewInput = false;
  } else {
    currentInput += text;
  }
}

// After an operator or a result, or with nothing typed, a point starts the operand as "0.".
void Calculator::addDecimalPoint() {
  if (hasDecimalPoint) return;
  if (!startNewInput && !currentInput.empty())
    currentInput += ".";
  else
    currentInput = "0.";
  hasDecimalPoint = true;
  startNewInput = false;
}

void Calculator::addOperator(const std::string& op) {
  hasDecimalPoint = false;
  // The first operator takes its left operand from the input, or from the display when nothing is
  // typed (such as "0" after clear()). A later operator that follows new digits computes the
  // pending step first, so typing 2 + 3 × leaves 5 with × pending.
  if (!accumulator)
    accumulator = number_text::parseDecimal(currentInput.empty() ? displayText : currentInput);
  else if (!startNewInput)
    calculate();
  pendingOperator = op;
  startNewInput = true;
}

void Calculator::calculate() {
  // With no right operand typed, "=" does nothing; any operator other than +, - and × divides.
  if (!pendingOperator || !accumulator || currentInput.empty()) return;
  double value = number_text::parseDecimal(currentInput).value_or(0.0);
  double result = 0;
  const std::string& op = *pendingOperator;
  if (op == "+") {
    result = *accumulator + value;
  } else if (op == "-") {
    result = *accumulator - value;
  } else if (op == "×") {
    result = *accumulator * value;
  } else {
    if (value == 0) {
      clear();
      displayText = "Error";
      return;
    }
    result = *accumulator / value;
  }
  displayText = resultText(result);
  // The result becomes the next left operand, and the pending operator stays set for the next
  // typed operand.
  accumulator = result;
  currentInput.clear();
  startNewInput = true;
  hasDecimalPoint = false;
}

void Calculator::clear() {
  currentInput.clear();
  displayText = "0";
  hasDecimalPoint = false;
  pendingOperator.reset();
  accumulator.reset();
  startNewInput = true;
}

std::string Calculator::resultText(double result) {
  if (std::isfinite(result) && std::trunc(result) == result) {
    // Below 2^63 the integer's own digits; past it the shortest text, never a wrapped integer.
    if (std::fabs(result) < 9223372036854775808.0)
      return std::to_string(static_cast<long long>(result));
    return number_text::shortestRoundTrip(result);
  }
  std::string shortest = number_text::shortestRoundTrip(result);
  size_t point = shortest.find('.');
  // Example: 0.1 + 0.2 gives the shortest text 0.30000000000000004, which has 17 decimals. It is
  // rounded to 0.3000000000 and its trailing zeros are cut, giving 0.3.
  if (point == std::string::npos || shortest.size() - point - 1 <= 10) return shortest;
  std::string fixed = number_text::fixedHalfAway(result, 10);
  while (fixed.ends_with('0')) fixed.pop_back();
  if (fixed.ends_with('.')) fixed.pop_back();
  return fixed;
}

bool Calculator::isValidNumber(const std::string& text) {
  return text.empty() || number_text::parseDecimal(text).has_value();
}

Task<bool> Calculator::pasteFromClipboard(Clipboard& clipboard) {
  std::optional<std::string> read;
  try {
    read = co_await clipboard.readText();
  } catch (const std::exception&) {
    co_return false;
  }
  std::string text = read.value_or("");
  if (!isValidNumber(text)) co_return false;
  // Appending must still give one number: "2.5" pasted onto "1.5" is refused, not misread.
  std::string combined = startNewInput ? text : currentInput + text;
  if (!isValidNumber(combined)) co_return false;
  // An empty clipboard at the start of an operand leaves everything as it was but still counts as
  // success.
  if (startNewInput && text.empty()) co_return true;
  currentInput = combined;
  startNewInput = false;
  // Recomputed so that the point key is refused after pasted text that already has a point.
  hasDecimalPoint = combined.find('.') != std::string::npos;
  co_return true;
}

Task<bool> Calculator::copyToClipboard(Clipboard& clipboard) const {
  co_return clipboard.writeText(shownNumber());
}

}  // namespace corvelo
