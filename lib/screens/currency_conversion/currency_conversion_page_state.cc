/*
 * Holds the converter's data and runs its conversions: five pairs of currencies and texts, one
 * debounce timer, a page-wide converting flag and an error text. Edits, currency choices, swaps
 * and refresh all end in convertCurrency. That coroutine reads the API key, asks the exchange-rate
 * service about one row, and writes either the row's result or the failure. Every change is
 * reported through the redraw hook, and a failure also through the error hook. The lifetime token
 * stops coroutines that resume after the state is gone, and each row's conversion counter drops
 * answers that a newer request has replaced.
 */
#include "lib/screens/currency_conversion/currency_conversion_page_state.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "lib/core/deployment.h"
#include "lib/core/http/http_stream.h"
#include "lib/core/json_depth.h"
#include "lib/services/backend/secure_url.h"
#include "lib/services/readable_error.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/number_text.h"

namespace corvelo {
namespace {

using namespace std::chrono_literals;

// A failure of the page's own, shown as "Exception: " and its translated message.
std::runtime_error pageFailure(const char* key) {
  return std::runtime_error("Exception: " + tr(key));
}

}  // namespace

// Each default pair starts with empty texts and a counter of 0.
CurrencyConversionPageState::CurrencyConversionPageState(Hooks hooks) : hooks_(std::move(hooks)) {
  const std::pair<const char*, const char*> rows[kRows] = {
      {"USD", "CNY"}, {"EUR", "USD"}, {"GBP", "USD"}, {"JPY", "USD"}, {"HKD", "CNY"}};
  for (const auto& [from, to] : rows)
    pairs_.push_back({getCurrencyByCode(from), getCurrencyByCode(to), "", "", 0});
}

const std::vector<Currency>& CurrencyConversionPageState::currencies() {
  static const std::vector<Currency> list = {
      {"USD", "$"},  {"EUR", "€"},  {"GBP", "£"},   {"JPY", "¥"},  {"CNY", "¥"},
      {"HKD", "HK$"}, {"AUD", "A$"}, {"CAD", "C$"}, {"SGD", "S$"}, {"CHF", "Fr"},
      {"INR", "₹"},  {"MYR", "RM"}, {"THB", "฿"},   {"KRW", "₩"},  {"RUB", "₽"}};
  return list;
}

// An unknown code falls back to the first entry of the list, so a lookup always yields some
// currency.
const Currency& CurrencyConversionPageState::getCurrencyByCode(const std::string& code) {
  for (const Currency& currency : currencies())
    if (currency.code == code) return currency;
  return currencies().front();
}

char CurrencyConversionPageState::decimalMark() {
  const std::string mark = tr("currency_conversion.decimal_mark");
  // Any translation other than a single comma yields a period.
  return mark == "," ? ',' : '.';
}

// Accepts a run of digits, then optionally the mark and more digits, and nothing after. With '.'
// as the mark, 12.34567 gives point 2 and i 8, and min(8, 7) keeps 12.3456. The texts .5 and 12.
// are kept as written, and an empty text is kept rather than refused. In 1,000 the scan stops at
// the comma, so the edit is refused.
CurrencyConversionPageState::AmountEdit CurrencyConversionPageState::filterAmount(
    const std::string& text, char mark) {
  auto digit = [&text](size_t i) { return std::isdigit(static_cast<unsigned char>(text[i])); };
  size_t i = 0;
  while (i < text.size() && digit(i)) ++i;
  if (i < text.size() && text[i] == mark) {
    const size_t point = i++;
    while (i < text.size() && digit(i)) ++i;
    if (i == text.size()) return {text.substr(0, std::min(i, point + 5)), false};
  }
  if (i == text.size()) return {text, false};
  return {"", true};
}

void CurrencyConversionPageState::refuseAmount() {
  errorText_ = fillPlaceholders(tr("currency_conversion.amount_unreadable"),
                                {{"mark", std::string(1, decimalMark())}});
  redraw();
}

std::string CurrencyConversionPageState::amountParameter(double amount) {
  std::string text = number_text::shortestRoundTrip(amount);
  // Whole numbers get .0 appended, so a text of 12 becomes 12.0; a text that already has a period
  // or an exponent, or comes from a non-finite value, is left as it is.
  if (std::isfinite(amount) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

void CurrencyConversionPageState::redraw() const {
  if (hooks_.redraw) hooks_.redraw();
}

void CurrencyConversionPageState::onFromValueChanged(size_t row, std::string amount) {
  pairs_[row].amountField = std::move(amount);
  // One timer for the whole page: an edit elsewhere within 800 ms replaces this row's.
  debounceTimer_ = Timer::oneShot(800ms, [this, row] {
    if (!pairs_[row].amountField.empty()) {
      spawn(convertCurrency(row));
    } else {
      ++pairs_[row].conversion;  // a conversion still on its way no longer counts
      pairs_[row].resultField.clear();
      redraw();
    }
  });
}

void CurrencyConversionPageState::convertIfAmount(size_t row) {
  // Redraws first so that the new currency or swap shows at once, even when there is no amount to
  // convert.
  redraw();
  if (!pairs_[row].amountField.empty()) spawn(convertCurrency(row));
}

void CurrencyConversionPageState::swapCurrencies(size_t row) {
  std::swap(pairs_[row].fromCurrency, pairs_[row].toCurrency);
  convertIfAmount(row);
}

void CurrencyConversionPageState::chooseFrom(size_t row, const std::string& code) {
  pairs_[row].fromCurrency = getCurrencyByCode(code);
  convertIfAmount(row);
}

void CurrencyConversionPageState::chooseTo(size_t row, const std::string& code) {
  pairs_[row].toCurrency = getCurrencyByCode(code);
  convertIfAmount(row);
}

// Starts an independent conversion for each row that has an amount; rows with no amount are left
// as they are.
void CurrencyConversionPageState::refresh() {
  for (size_t row = 0; row < pairs_.size(); ++row)
    if (!pairs_[row].amountField.empty()) spawn(convertCurrency(row));
}

Task<void> CurrencyConversionPageState::convertCurrency(size_t row) {
  // Taken before the first suspension; each check of alive after a co_await keeps the coroutine
  // from touching a destroyed state.
  LifetimeToken alive = lifetime_.token();
  CurrencyPair& pair = pairs_[row];
  // This request's number: if another conversion of the row starts before this one ends, the
  // numbers differ and this answer is dropped.
  uint64_t conversion = ++pair.conversion;
  std::string dotted = pair.amountField;
  // The request always carries a period, so with ',' as the mark, 12,5 is sent as 12.5.
  std::replace(dotted.begin(), dotted.end(), decimalMark(), '.');
  auto amount = number_text::parseDecimal(dotted);
  // An amount that does not parse clears the row's result, and no request is made.
  if (!amount) {
    pair.resultField.clear();
    redraw();
    co_return;
  }
  isConverting_ = true;
  // Starting a conversion clears any earlier error, including the notice from a refused edit.
  errorText_.clear();
  redraw();
  std::string result, failure;
  const std::string baseUrl = deploymentString("currencyApiBaseUrl");
  try {
    std::string key = co_await AppSetting::getUserStringConfig("currencyApiKey", "");
    if (!alive) co_return;
    // Thrown inside the try, so a missing key reaches the user by the same failure path as a
    // network error.
    if (key.empty()) throw pageFailure("currency_conversion.api_key_missing");
    HttpRequest request;
    request.url = baseUrl + "/convert?from=" + pair.fromCurrency.code +
                  "&to=" + pair.toCurrency.code + "&amount=" + amountParameter(*amount);
    // Our own limits: a stalled service must not leave the spinner up for good.
    request.connectTimeout = 10s;
    request.totalTimeout = 15s;
    HttpResponse response = co_await fetchHttp(std::move(request));
    if (!alive) co_return;
    if (response.status != 200) throw pageFailure("currency_conversion.network_error");
    auto body = parseBoundedJsonOrThrow(response.body);
    // Only an object whose success field equals true passes; a missing field defaults to null,
    // which does not equal true.
    if (!body.is_object() || body.value("success", nlohmann::json()) != true)
      throw pageFailure("currency_conversion.api_error");
    const auto& value = body.at("result");
    if (!value.is_number())
      throw std::runtime_error(trParams("readable_errors.answer_unreadable", {{"host", urlHost(baseUrl)}}) +
                               "\nresult is not a number");
    // The number is formatted with four decimals.
    result = number_text::fixedHalfAway(value.get<double>(), 4);
  } catch (const std::exception& e) {
    // A network failure or an answer that is not JSON is told in words, not in the library's.
    failure = readableError(e, urlHost(baseUrl));
  }
  if (!alive) co_return;
  // Cleared even for a stale answer, so the spinner goes once this request has ended.
  isConverting_ = false;
  if (conversion != pairs_[row].conversion) {
    redraw();  // a newer conversion of this row owns its result
    co_return;
  }
  // On success errorText_ stays as it was cleared at the start of this conversion.
  if (failure.empty()) {
    pairs_[row].resultField = result;
    redraw();
  } else {
    // The result shown must belong to the amount shown.
    pairs_[row].resultField.clear();
    errorText_ = failure;
    redraw();
    if (hooks_.error) hooks_.error(tr("currency_conversion.error"), failure);
  }
}

}  // namespace corvelo
