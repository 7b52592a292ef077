/*
 * Loads the three server lists through ServerCoreManager, then either reuses stored per-server
 * latencies or runs a fresh connect test through the LatencyProbe, reporting each state change
 * through onChanged. Every coroutine takes a lifetime token and stops touching members once the
 * page is gone. Choosing or going back answers through Done.
 */
#include "lib/screens/server_selection/server_selection.h"

#include <charconv>
#include <exception>

#include "lib/core/async/scheduler.h"
#include "lib/services/readable_error.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/server_core_manager.h"

namespace corvelo {
namespace {

int portOf(const std::string& text) {
  int port = 0;
  // An empty text, a partly numeric one or one out of int range falls back to kFallbackPort: "443"
  // gives 443, "" and "44a" give 80, while "-5" parses to -5, which the probe refuses.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || text.empty())
    return ServerSelection::kFallbackPort;
  return port;
}

// A regional indicator symbol in UTF-8 (U+1F1E6 for 'A').
std::string regionalIndicator(char letter) {
  // 'A' gives U+1F1E6, encoded as the four bytes F0 9F 87 A6; callers pass only 'A'..'Z'.
  char32_t code = U'\U0001F1E6' + static_cast<char32_t>(letter - 'A');
  std::string text;
  text += static_cast<char>(0xF0 | (code >> 18));
  text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  text += static_cast<char>(0x80 | (code & 0x3F));
  return text;
}

}  // namespace

ServerSelection::ServerSelection(std::string selectedId, Done done,
                                 std::shared_ptr<LatencyProbe> probe)
    : selectedId_(std::move(selectedId)), done_(std::move(done)), probe_(std::move(probe)) {}

ServerSelection::~ServerSelection() {
  // The lifetime ends before the cancel so that measure coroutines resumed by the cancellation see
  // a dead token and return without touching members.
  lifetime_.end();
  cancel_.cancel();
}

void ServerSelection::changed() {
  if (onChanged) onChanged();
}

std::optional<int> ServerSelection::latencyOf(const std::string& id) const {
  auto it = latencies_.find(id);
  if (it == latencies_.end()) return std::nullopt;
  return it->second;
}

std::string ServerSelection::fieldOf(const ServerRecordMap& record, const char* key) {
  auto it = record.find(key);
  return it == record.end() ? std::string() : it->second;
}

int ServerSelection::latencyValue(Duration connectTime) {
  // Divides the duration's count by three: a count of 240 gives 80.
  return static_cast<int>(connectTime.count() / 3);
}

ServerSelection::LatencyLook ServerSelection::latencyLook(std::optional<int> value) {
  using Tone = LatencyLook::Tone;
  // No value shows "-" in grey; any negative value, kTimedOut included, the translated timeout in
  // red; 0 to 99 green, 100 to 299 orange, 300 and up red, so 150 shows "150ms" in orange.
  if (!value) return {"-", Tone::Grey};
  if (*value < 0) return {tr("serverselectionpage.Timeout"), Tone::Red};
  std::string text = std::to_string(*value) + "ms";
  if (*value < 100) return {text, Tone::Green};
  if (*value < 300) return {text, Tone::Orange};
  return {text, Tone::Red};
}

std::string ServerSelection::flagEmoji(std::string_view flagImg) {
  if (flagImg.size() < 2) return "";
  std::string code;
  for (char c : flagImg.substr(0, 2)) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return "";  // no regional indicator for it
    code += c;
  }
  if (code == "TW" || code == "HK") code = "CN";
  if (code == "UK") code = "GB";
  return regionalIndicator(code[0]) + regionalIndicator(code[1]);
}

std::vector<const ServerSelection::ServerRecordMap*> ServerSelection::allRecords() const {
  std::vector<const ServerRecordMap*> all;
  for (const auto* list : {&super_, &advanced_, &standard_})
    for (const auto& record : *list) all.push_back(&record);
  return all;
}

Task<void> ServerSelection::loadServers() {
  LifetimeToken alive = lifetime_.token();
  loading_ = true;
  changed();
  std::string failure;
  try {
    auto super = co_await ServerCoreManager::getSuperServers();
    auto advanced = co_await ServerCoreManager::getAdvancedServers();
    auto standard = co_await ServerCoreManager::getStandardServers();
    // All three lists are fetched before any is stored, so a failure in any fetch leaves every
    // list as it was.
    if (!alive) co_return;
    super_ = std::move(super);
    advanced_ = std::move(advanced);
    standard_ = std::move(standard);
    loading_ = false;
    changed();
    spawn(initLoadLatency());
    co_return;
  } catch (const std::exception& e) {
    failure = readableError(e);
  }
  if (!alive) co_return;
  loading_ = false;
  changed();
  if (onNotice) onNotice({"Load servers failed: " + failure});
}

Task<void> ServerSelection::initLoadLatency() {
  LifetimeToken alive = lifetime_.token();
  int64_t last = co_await AppSetting::getUserIntConfig("kLastLatencyTest", 0);
  int64_t now = wallNowMillis();
  if (!alive) co_return;
  if (now - last > kRetestAfterMs) {
    co_await testLatency();
    // Stored also when the page was left meanwhile: the test still counts.
    co_await AppSetting::setUserIntConfig("kLastLatencyTest", now);
    co_return;
  }
  // The ids are copied out first so that no pointer into the lists is held across the awaits
  // below.
  std::vector<std::string> ids;
  for (const auto* record : allRecords()) ids.push_back(fieldOf(*record, "id"));
  for (const std::string& id : ids) {
    std::string key = "ksrvms" + id;
    bool stored = co_await AppSetting::isConfigExist(key);
    if (!stored) continue;
    int64_t value = co_await AppSetting::getUserIntConfig(key, 0);
    if (!alive) co_return;
    latencies_[id] = static_cast<int>(value);
  }
  if (alive) changed();
}

Task<void> ServerSelection::testLatency() {
  if (testing_) co_return;
  LifetimeToken alive = lifetime_.token();
  testing_ = true;
  latencies_.clear();
  changed();
  std::vector<Task<void>> running;
  // Each record is copied into its own measure task, and the test ends only after the last of them
  // has finished.
  for (const auto* record : allRecords()) running.push_back(measure(*record));
  for (auto& task : running) co_await task;
  if (!alive) co_return;
  testing_ = false;
  changed();
}

Task<void> ServerSelection::measure(ServerRecordMap record) {
  LifetimeToken alive = lifetime_.token();
  // Records lacking "suf", "port" or "id" are skipped and get no latency; "num" may be absent and
  // reads as "".
  for (const char* key : {"suf", "port", "id"})
    if (!record.count(key)) co_return;
  std::string id = fieldOf(record, "id");
  if (id.empty()) co_return;
  int port = portOf(fieldOf(record, "port"));
  std::optional<Duration> time;
  try {
    std::string suf = fieldOf(record, "suf");
    std::string num = fieldOf(record, "num");
    std::string host = co_await ServerCoreManager::getServerDomain(suf, num);
    if (!alive) co_return;
    // The probe and token are copied into locals so they stay alive across the await even if the
    // page goes away.
    auto probe = probe_;
    CancelToken cancel = cancel_;
    time = co_await probe->measure(host, port, kConnectLimit, cancel);
  } catch (const std::exception&) {
    time.reset();  // a host name that could not be formed counts as unreachable
  }
  if (!alive) co_return;
  // A failed or timed-out connect shows kTimedOut but is never stored, so a later load without a
  // test shows its last stored success or "-".
  if (!time) {
    latencies_[id] = kTimedOut;
    changed();
    co_return;
  }
  int value = latencyValue(*time);
  latencies_[id] = value;
  spawn(AppSetting::setUserIntConfig("ksrvms" + id, value));
  changed();
}

void ServerSelection::back() {
  Done done = done_;  // the answer may destroy this page
  if (done) done(std::nullopt);
}

void ServerSelection::choose(const ServerRecordMap& record) {
  selectedId_ = fieldOf(record, "id");
  changed();
  // The record is copied again inside the callback because answering may destroy this page, and
  // with it the timer and its captured record.
  choiceTimer_ = Timer::oneShot(kChoiceDelay, [this, record] {
    Done done = done_;  // the answer may destroy this page
    ServerRecordMap copy = record;
    if (done) done(copy);
  });
}

}  // namespace corvelo
