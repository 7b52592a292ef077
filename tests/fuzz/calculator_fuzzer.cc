// Fuzz entry for the calculator's input: key presses and pasted clipboard text, taken from the
// fuzz bytes. Whatever is typed or pasted, the display shows a number or "Error", and a paste
// is taken only when it makes one number.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "lib/core/clipboard.h"
#include "lib/screens/calculator/calculator.h"
#include "lib/utils/number_text.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The whole text read as a number in C's own syntax (results may take an exponent).
std::optional<double> readNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

bool showsANumber(const std::string& shown) {
  if (shown == "Error") return true;
  if (shown.empty() || shown == "-" || shown == ".") return true;  // an operand being typed
  return corvelo::Calculator::isValidNumber(shown) || readNumber(shown).has_value();
}

const char* const kOperators[] = {"+", "-", "×", "÷"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvelo::Calculator calculator;
  corvelo::MemoryClipboard clipboard;
  std::size_t i = 0;
  while (i < size) {
    std::uint8_t key = data[i++];
    switch (key % 8) {
      case 0: case 1: case 2: calculator.addNumber(key % 10); break;
      case 3: calculator.addDecimalPoint(); break;
      case 4: calculator.addOperator(kOperators[(key >> 3) % 4]); break;
      case 5: calculator.calculate(); break;
      case 6: {
        // The next bytes, up to a zero byte, are the clipboard's text.
        std::size_t end = i;
        while (end < size && data[end] != 0) ++end;
        std::string pasted(reinterpret_cast<const char*>(data) + i, end - i);
        i = end + 1;
        clipboard.text = pasted;
        std::string before = calculator.currentInput;
        auto paste = calculator.pasteFromClipboard(clipboard);
        check(paste.done());
        if (paste.result()) {
          check(corvelo::Calculator::isValidNumber(calculator.currentInput));
        } else {
          check(calculator.currentInput == before);
        }
        break;
      }
      default: if (key & 0x80) calculator.clear(); break;
    }
    check(showsANumber(calculator.shownNumber()));
  }
  if (size >= sizeof(double)) {
    double value;
    __builtin_memcpy(&value, data, sizeof value);
    if (std::isfinite(value)) {
      std::string text = corvelo::Calculator::resultText(value);
      auto back = readNumber(text);
      check(back.has_value());
      check(std::fabs(*back - value) <= 1e-9 + std::fabs(value) * 1e-12);
    }
  }
  return 0;
}
