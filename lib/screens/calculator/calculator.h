#pragma once

#include <optional>
#include <string>

#include "lib/core/async/task.h"

namespace corvelo {

class Clipboard;

// One four-function calculator: the operand being typed, the last result, the pending
// operator. Operators are "+", "-", "×" and "÷".
class Calculator {
 public:
  void addNumber(int digit);
  void addDecimalPoint();
  void addOperator(const std::string& op);
  void calculate();
  void clear();

  // Optional minus, ASCII digits, at most one point, and it reads as a number; "" is valid.
  static bool isValidNumber(const std::string& text);
  // The clipboard's text, typed in as if by the keys; false when it would not make a number.
  Task<bool> pasteFromClipboard(Clipboard& clipboard);
  Task<bool> copyToClipboard(Clipboard& clipboard) const;

  // The input while one is typed, else the last result, "0" or "Error".
  const std::string& shownNumber() const { return currentInput.empty() ? displayText : currentInput; }

  // How a result is shown: whole numbers as integer digits, others as the shortest round-trip
  // text, cut to ten decimals when that is longer.
  static std::string resultText(double result);

  std::string currentInput;
  std::string displayText = "0";
  bool hasDecimalPoint = false;
  std::optional<std::string> pendingOperator;
  std::optional<double> accumulator;
  bool startNewInput = true;
};

}  // namespace corvelo
