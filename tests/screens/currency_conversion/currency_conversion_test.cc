/*
 * Tests the currency conversion page state against an exchange-rate service served by cpp-httplib
 * on loopback in its own thread. A ScopedDeployment points the API base URL at that service, and a
 * stored key lets requests go out. VirtualTime drives the 800 ms debounce, while runLoopUntil
 * pumps the loop until answers have landed. The tests cover amount filtering, when conversions are
 * sent, the error texts, the decimal mark of the app's language, a missing key and a late answer.
 * InLanguage attaches real translations for the tests that read translated texts.
 */
#include "lib/screens/currency_conversion/currency_conversion_page_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "corvelo_build_paths.h"
#include "fixtures/httplib_build.h"
#include "lib/controllers/translation_controller.h"
#include "lib/core/async/run_until_done.h"
#include "lib/core/deployment.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/asset_bundle.h"
#include "utils/settings_test_base.h"

namespace corvelo {
namespace {

using namespace std::chrono_literals;

// An exchange-rate service on loopback: answers each "/convert" by the test's rule and keeps
// every query it was sent.
class RateService {
 public:
  using Rule = std::function<void(const httplib::Request&, httplib::Response&)>;
  // The handler runs on the server's threads, so each query is recorded under the mutex before the
  // test's rule answers it.
  explicit RateService(Rule rule) : rule_(std::move(rule)) {
    server_.Get("/convert", [this](const httplib::Request& q, httplib::Response& s) {
      {
        std::lock_guard lock(mutex_);
        queries_.push_back(q.get_param_value("from") + ">" + q.get_param_value("to") + ":" +
                           q.get_param_value("amount"));
      }
      rule_(q, s);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // stop must come first: listen_after_bind returns only after it, and join would otherwise wait
  // forever.
  ~RateService() {
    server_.stop();
    thread_.join();
  }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, so callers never read the vector while a server thread
  // appends to it.
  std::vector<std::string> queries() {
    std::lock_guard lock(mutex_);
    return queries_;
  }

 private:
  Rule rule_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> queries_;
};

void answer(httplib::Response& s, const std::string& json, int status = 200) {
  s.status = status;
  s.set_content(json, "application/json");
}

class CurrencyTest : public testing::SettingsTestBase {
 protected:
  explicit CurrencyTest() = default;
  // The service must exist before the deployment, which takes its URL. withKey false leaves no API
  // key stored, which the no-key test relies on.
  void start(RateService::Rule rule, bool withKey = true) {
    service = std::make_unique<RateService>(std::move(rule));
    deployment = std::make_unique<ScopedDeployment>(
        Deployment::fromJson({{"currencyApiBaseUrl", service->baseUrl()}}));
    if (withKey) runUntilDone(AppSetting::setUserStringConfig("currencyApiKey", "test-key"));
    page = std::make_unique<CurrencyConversionPageState>(CurrencyConversionPageState::Hooks{
        .redraw = [this] { ++redraws; },
        .error = [this](const std::string& title, const std::string& text) {
          errors.push_back(title + "|" + text);
        }});
  }
  // One virtual second passes the 800 ms debounce. The loop then runs until no conversion is in
  // flight, so the answer has been applied.
  void settle() {
    time.advance(1s);
    runLoopUntil([&] { return !page->isConverting(); });
  }

  VirtualTime time;
  std::unique_ptr<RateService> service;
  std::unique_ptr<ScopedDeployment> deployment;
  std::unique_ptr<CurrencyConversionPageState> page;
  int redraws = 0;
  std::vector<std::string> errors;
};

TEST(CurrencyTexts, FilterAndAmountParameter) {
  // Each edit as the field holds it after the keystroke or paste, in a language that writes
  // decimals after a point and in one that writes them after a comma.
  struct Case {
    char mark;
    const char *typed, *kept;
    bool refused;
  } filters[] = {{'.', "12.34567", "12.3456", false},
                 {'.', "100", "100", false},
                 {'.', ".", ".", false},
                 {'.', "007.5", "007.5", false},
                 {'.', "", "", false},
                 {'.', "a12", "", true},
                 {'.', "1.2.3", "", true},
                 {'.', "1,000", "", true},
                 {'.', "1,5", "", true},
                 {',', "1,5", "1,5", false},
                 {',', "1,23456", "1,2345", false},
                 {',', "1.5", "", true},
                 {',', "1.000,5", "", true}};
  for (const auto& c : filters) {
    // Up to four decimals are kept, and extra ones are cut, not rounded: 12.34567 keeps 12.3456.
    // Letters, a second mark or the other language's mark refuse the whole edit.
    const auto edit = CurrencyConversionPageState::filterAmount(c.typed, c.mark);
    EXPECT_EQ(edit.kept, c.kept) << c.mark << " " << c.typed;
    EXPECT_EQ(edit.refused, c.refused) << c.mark << " " << c.typed;
  }
  // The parameter always carries a point, 100 becoming "100.0". An unknown code such as "XYZ"
  // falls back to USD.
  EXPECT_EQ(CurrencyConversionPageState::amountParameter(100), "100.0");
  EXPECT_EQ(CurrencyConversionPageState::amountParameter(0.5), "0.5");
  EXPECT_EQ(CurrencyConversionPageState::amountParameter(12.34), "12.34");
  EXPECT_EQ(CurrencyConversionPageState::amountParameter(1e21), "1e+21");
  EXPECT_EQ(CurrencyConversionPageState::getCurrencyByCode("XYZ").code, "USD");
  EXPECT_EQ(CurrencyConversionPageState::getCurrencyByCode("CHF").symbol, "Fr");
}

TEST_F(CurrencyTest, TypingConvertsOnce800msAfterTheLastKeystroke) {
  start([](const auto&, auto& s) { answer(s, R"({"success": true, "result": 719.5})"); });
  // Edits at 0, 500 and 1000 ms each restart the 800 ms wait, so at 1799 ms nothing has been sent.
  // Only the last amount, 100, goes out, and 719.5 shows with four decimals as "719.5000".
  page->onFromValueChanged(0, "1");
  time.advance(500ms);
  page->onFromValueChanged(0, "10");
  time.advance(500ms);
  page->onFromValueChanged(0, "100");
  time.advance(799ms);
  EXPECT_TRUE(service->queries().empty());
  settle();
  EXPECT_EQ(service->queries(), std::vector<std::string>{"USD>CNY:100.0"});
  EXPECT_EQ(page->pairs()[0].resultField, "719.5000");
  EXPECT_TRUE(errors.empty());

  // Only the row edited last converts; an emptied amount clears its result with no request.
  page->onFromValueChanged(1, "5");
  time.advance(300ms);
  // Row 2 is edited within 300 ms of row 1, and one pending wait serves all rows, so only
  // GBP>USD:7.0 is sent and the count reaches two.
  page->onFromValueChanged(2, "7");
  settle();
  EXPECT_EQ(service->queries().back(), "GBP>USD:7.0");
  EXPECT_EQ(service->queries().size(), 2u);
  page->onFromValueChanged(0, "");
  settle();
  EXPECT_EQ(page->pairs()[0].resultField, "");
  EXPECT_EQ(service->queries().size(), 2u);

  // A swap and a currency choice convert at once; refresh converts every row with an amount.
  page->onFromValueChanged(3, "5");
  time.advance(100ms);  // the swap comes before the debounce fires
  // Row 3 starts as JPY>USD. The swap makes it USD>JPY and converts at once, without waiting for
  // the debounce.
  page->swapCurrencies(3);
  runLoopUntil([&] { return service->queries().size() == 3u && !page->isConverting(); });
  EXPECT_EQ(service->queries().back(), "USD>JPY:5.0");
  page->chooseTo(3, "CHF");
  runLoopUntil([&] { return service->queries().size() == 4u && !page->isConverting(); });
  EXPECT_EQ(page->pairs()[3].toCurrency.symbol, "Fr");
  settle();  // the debounce of row 3 still fires once
  size_t before = service->queries().size();
  // Row 0 was emptied, so refresh sends one query for each of rows 1, 2 and 3.
  page->refresh();
  runLoopUntil([&] { return service->queries().size() == before + 3 && !page->isConverting(); });
}

TEST_F(CurrencyTest, AFailureClearsTheResultAndSaysWhy) {
  // Atomic because the rule reads the mode on a server thread while the test changes it.
  std::atomic<int> mode{0};
  start([&](const auto&, auto& s) {
    if (mode == 0) answer(s, R"({"success": true, "result": 7.1234567})");
    if (mode == 1) answer(s, "{}", 404);
    if (mode == 2) answer(s, R"({"success": false})");
    if (mode == 3) answer(s, R"({"success": true, "result": "7"})");
    if (mode == 4) answer(s, "<html>busy</html>");
  });
  page->onFromValueChanged(0, "1");
  settle();
  // 7.1234567 rounds to four decimals, giving "7.1235".
  EXPECT_EQ(page->pairs()[0].resultField, "7.1235");
  // An answer that cannot be read is said in a sentence of ours; the parser's own text (or
  // the detail) may follow on the second line only.
  const char* expected[] = {"", "Exception: currency_conversion.network_error",
                            "Exception: currency_conversion.api_error",
                            "readable_errors.answer_unreadable\nresult is not a number",
                            "readable_errors.answer_unreadable\n"};
  for (int m = 1; m <= 4; ++m) {
    // Each round first restores a good result, so the check below sees a failure clear a result
    // that was there.
    mode = 0;
    page->refresh();
    runLoopUntil([&] { return !page->isConverting(); });
    ASSERT_EQ(page->pairs()[0].resultField, "7.1235");
    mode = m;
    page->refresh();
    runLoopUntil([&] { return !page->isConverting(); });
    if (m == 4) {
      // For the HTML body only the leading sentence is fixed; the parser's own text follows it.
      EXPECT_TRUE(page->errorText().starts_with(expected[m])) << page->errorText();
    } else {
      EXPECT_EQ(page->errorText(), expected[m]) << m;
    }
    // The error hook gets the same text as errorText, under the currency_conversion.error title.
    EXPECT_EQ(errors.back(), std::string("currency_conversion.error|") + page->errorText());
    EXPECT_EQ(page->pairs()[0].resultField, "") << "the former result is not this amount's";
  }
}

// The app's texts in one language while it lives.
class InLanguage {
 public:
  explicit InLanguage(std::string locale) {
    // Texts come from the build's data directory, and the controller always reports the given
    // locale.
    AssetBundle::setRootForTesting(std::filesystem::path(CORVELO_BIN_DIR) / "data");
    translations_ = std::make_shared<TranslationController>([locale] { return locale; });
    AppTranslations::attach(translations_);
    runUntilDone(translations_->initTranslations());
  }
  ~InLanguage() {
    // Detaching and clearing the root returns later tests to the default texts and assets.
    AppTranslations::attach(nullptr);
    AssetBundle::setRootForTesting({});
  }

 private:
  std::shared_ptr<TranslationController> translations_;
};

// The amount is read as the app's language writes it: "1,5" in German is one and a half.
TEST_F(CurrencyTest, ADecimalCommaIsReadInGerman) {
  InLanguage german("de_DE.UTF-8");
  start([](const httplib::Request& q, httplib::Response& s) {
    // The result is the sent amount times 7.2, so "1,5" read as 1.5 returns 10.8, shown as
    // "10.8000".
    answer(s, R"({"success": true, "result": )" +
                  std::to_string(std::stod(q.get_param_value("amount")) * 7.2) + "}");
  });
  const auto edit =
      CurrencyConversionPageState::filterAmount("1,5", CurrencyConversionPageState::decimalMark());
  ASSERT_FALSE(edit.refused);
  page->onFromValueChanged(0, edit.kept);
  settle();
  EXPECT_EQ(service->queries(), std::vector<std::string>{"USD>CNY:1.5"});
  EXPECT_EQ(page->pairs()[0].resultField, "10.8000");
}

// In English the comma of "1,000" separates thousands: the field refuses the edit whole,
// rather than convert the "1", and says how to write an amount.
TEST_F(CurrencyTest, AThousandsCommaInEnglishIsRefusedWithANotice) {
  InLanguage english("en_US.UTF-8");
  start([](const auto&, auto& s) { answer(s, R"({"success": true, "result": 1})"); });
  EXPECT_TRUE(
      CurrencyConversionPageState::filterAmount("1,000", CurrencyConversionPageState::decimalMark())
          .refused);
  // refuseAmount only sets the notice. settle then shows that no conversion was sent for the
  // refused edit.
  page->refuseAmount();
  EXPECT_EQ(page->errorText(),
            "Type the amount in digits, with “.” before the decimals and no other sign.");
  settle();
  EXPECT_TRUE(service->queries().empty());
}

TEST_F(CurrencyTest, WithoutAKeyNothingIsSent) {
  start([](const auto&, auto& s) { answer(s, R"({"success": true, "result": 1})"); }, false);
  page->onFromValueChanged(0, "5");
  settle();
  EXPECT_TRUE(service->queries().empty());
  // Without a stored key the conversion fails before any request and says the key is missing.
  EXPECT_EQ(page->errorText(), "Exception: currency_conversion.api_key_missing");
  // "." holds no digits, so the result stays empty.
  page->onFromValueChanged(0, ".");
  settle();
  EXPECT_EQ(page->pairs()[0].resultField, "");
}

// A late answer of an older conversion never overwrites the newer one of the same row.
TEST_F(CurrencyTest, ALateAnswerForAnOlderInputIsDropped) {
  start([](const httplib::Request& q, httplib::Response& s) {
    // The sleep runs on the server thread: USD>CNY answers 1 after 400 ms, any other pair answers
    // 2 at once.
    if (q.get_param_value("to") == "CNY") std::this_thread::sleep_for(400ms);
    answer(s, q.get_param_value("to") == "CNY" ? R"({"success": true, "result": 1})"
                                               : R"({"success": true, "result": 2})");
  });
  page->onFromValueChanged(0, "1");
  time.advance(800ms);  // USD>CNY sent, answered slowly
  runLoopUntil([&] { return service->queries().size() == 1u; });
  page->chooseTo(0, "EUR");  // USD>EUR, answered at once
  runLoopUntil([&] { return page->pairs()[0].resultField == "2.0000"; });
  // Real time, not virtual time, must pass for the slow server answer to arrive. The row must
  // still show the newer EUR result after that late answer is handled.
  std::this_thread::sleep_for(500ms);
  runLoopUntil([&] { return !page->isConverting(); });
  runPending();
  EXPECT_EQ(page->pairs()[0].resultField, "2.0000");
}

}  // namespace
}  // namespace corvelo
