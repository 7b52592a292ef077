#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/core/async/timer.h"

namespace corvelo {

struct Currency {
  std::string code;
  std::string symbol;
};

// One converting row: its two currencies and its two texts.
struct CurrencyPair {
  Currency fromCurrency;
  Currency toCurrency;
  std::string amountField;
  std::string resultField;
  // Counts the row's conversions, so the answer of an older one never overwrites a newer.
  uint64_t conversion = 0;
};

// The currency converter's behaviour: five rows, each converting through the exchange-rate
// service 800 ms after its amount stops changing, at once on a currency change or a swap,
// and all together on refresh.
class CurrencyConversionPageState {
 public:
  static constexpr size_t kRows = 5;
  struct Hooks {
    std::function<void()> redraw;
    // A failed conversion's notice: its title and the failure's text.
    std::function<void(const std::string&, const std::string&)> error;
  };

  explicit CurrencyConversionPageState(Hooks hooks);

  static const std::vector<Currency>& currencies();
  static const Currency& getCurrencyByCode(const std::string& code);
  // The decimal separator of the app's language.
  static char decimalMark();
  // An edit of the amount: digits, one decimal separator (`mark`) and up to four decimals are
  // kept, decimals past the fourth dropped. Anything else refuses the whole edit, so that no
  // part of an amount (the "1" of "1,000") is ever converted.
  struct AmountEdit {
    std::string kept;
    bool refused = false;
  };
  static AmountEdit filterAmount(const std::string& text, char mark);
  // An edit refused: the page says how to write an amount.
  void refuseAmount();
  // The amount as the request carries it: the shortest round-trip text, ".0" on whole numbers.
  static std::string amountParameter(double amount);

  // A new amount text of a row (already filtered), with the page's one debounce.
  void onFromValueChanged(size_t row, std::string amount);
  void swapCurrencies(size_t row);
  void chooseFrom(size_t row, const std::string& code);
  void chooseTo(size_t row, const std::string& code);
  void refresh();

  const std::vector<CurrencyPair>& pairs() const { return pairs_; }
  bool isConverting() const { return isConverting_; }
  const std::string& errorText() const { return errorText_; }

 private:
  void convertIfAmount(size_t row);
  Task<void> convertCurrency(size_t row);
  void redraw() const;

  Hooks hooks_;
  std::vector<CurrencyPair> pairs_;
  bool isConverting_ = false;
  std::string errorText_;
  Timer debounceTimer_;
  Lifetime lifetime_;
};

}  // namespace corvelo
