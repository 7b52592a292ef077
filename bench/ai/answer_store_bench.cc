// A 100 KB answer arriving at 50 pieces a second into a conversation that is stored as it
// streams: the main loop's longest hold meanwhile, against an idle loop's over the same time
// (this machine's own jitter). The stores' statements and encoding run on the store's thread.
// Then a stored conversation whose answer is many megabytes, opened.
#include <benchmark/benchmark.h>

#include <glib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixtures/ai_provider_standin.h"
#include "fixtures/temp_dir.h"
#include "lib/core/async/run_until_done.h"
#include "lib/services/conversation.h"
#include "lib/services/database_service.h"
#include "lib/utils/settings_store.h"

using namespace corvelo;

namespace {

constexpr size_t kAnswerBytes = 100 * 1024;
constexpr size_t kPieces = 250;       // 5 s of answer
constexpr int kPieceGapMs = 1000 / 50;

using Clock = std::chrono::steady_clock;

// The longest time between two turns of the main loop while it lives.
class HoldMeter {
 public:
  HoldMeter() { tick_ = g_timeout_add(1, &HoldMeter::onTick, this); }
  ~HoldMeter() { g_source_remove(tick_); }
  double longestMs() const { return longest_; }

 private:
  static gboolean onTick(gpointer data) {
    auto* self = static_cast<HoldMeter*>(data);
    auto now = Clock::now();
    self->longest_ = std::max(self->longest_, std::chrono::duration<double, std::milli>(now - self->last_).count());
    self->last_ = now;
    return G_SOURCE_CONTINUE;
  }
  guint tick_ = 0;
  Clock::time_point last_ = Clock::now();
  double longest_ = 0;
};

std::vector<std::string> answerPieces() {
  const std::string words = "stored while it streams 你好 Grüße ";
  std::string all;
  while (all.size() < kAnswerBytes) all += words;
  std::vector<std::string> pieces;
  const size_t size = all.size() / kPieces + 1;
  for (size_t at = 0; at < all.size();) {
    size_t end = std::min(all.size(), at + size);
    while (end < all.size() && (static_cast<unsigned char>(all[end]) & 0xC0) == 0x80) ++end;
    pieces.push_back(all.substr(at, end - at));
    at = end;
  }
  return pieces;
}

Task<std::string> fixed(const std::string* value) {
  co_return *value;
}

// The AI service of the benchmarks: every value empty, the stand-in's OpenAI endpoint.
AIServiceEnvironment benchEnvironment() {
  static const std::string none;
  AIServiceEnvironment env;
  env.userId = env.deviceId = env.token = env.relayBase =
      env.cloudflareAccountId = [] { return fixed(&none); };
  env.localProxyRunning = [] { return false; };
  return env;
}

AIModel benchModel(const testing::AIProviderStandin& standin) {
  AIModel model;
  model.id = model.productName = "bench";
  model.modelId = "bench-model";
  model.baseUrl = standin.baseUrl() + "/openai/v1";
  model.apiKey = "sk-bench";
  return model;
}

DatabaseEnvironment benchStore(const testing::TempDir& dir) {
  return DatabaseEnvironment{
      [&dir]() -> Task<std::string> { co_return (dir / "support").string(); },
      [](std::string, std::string) -> Task<bool> { co_return true; }};
}

void BM_AnswerStoredAsItStreams(benchmark::State& state) {
  testing::TempDir dir;
  SettingsStore::useFileForTesting(dir / "settings.json");
  testing::AIProviderStandin standin;
  testing::AIStandinScript script;
  script.texts = answerPieces();
  script.pieceGapMs = kPieceGapMs;
  standin.setScript("openai", script);
  const AIServiceEnvironment env = benchEnvironment();
  const AIModel model = benchModel(standin);
  DatabaseService database(benchStore(dir));
  runUntilDone(database.initialize());
  double longest = 0;
  size_t storedBytes = 0;
  int run = 0;
  for (auto _ : state) {
    const std::string noteId = "bench-" + std::to_string(run++);
    Conversation::Dependencies deps{&database, [&env] { return std::make_unique<AllAIService>(env); }};
    auto process = Conversation::create(noteId, "Default", nullptr, deps);
    runLoopUntil([&] { return process->loaded(); });
    HoldMeter meter;
    runUntilDone(process->sendMessage("Hi", model));
    runLoopUntil([&] { return !process->isProcessing(); }, std::chrono::seconds(60));
    longest = std::max(longest, meter.longestMs());
    auto row = runUntilDone(database.getConversation("Default", noteId));
    storedBytes = row ? row->messages.size() : 0;
    if (storedBytes < kAnswerBytes) state.SkipWithError("the answer was not stored whole");
  }
  state.counters["longestHoldMs"] = longest;
  state.counters["storedBytes"] = static_cast<double>(storedBytes);
  SettingsStore::useFileForTesting({});
}
BENCHMARK(BM_AnswerStoredAsItStreams)->Unit(benchmark::kMillisecond)->Iterations(3);

// A conversation whose answer of state.range(0) bytes is stored with the keys an answer has
// (its time, model, model's name, error mark), opened until it is loaded: the CPU time is
// what reading, decoding and taking over its messages cost (a copy of the answer more or
// less shows there).
void BM_OpenConversationWithAHugeAnswer(benchmark::State& state) {
  testing::TempDir dir;
  SettingsStore::useFileForTesting(dir / "settings.json");
  DatabaseService database(DatabaseEnvironment{
      [&dir]() -> Task<std::string> { co_return (dir / "support").string(); },
      [](std::string, std::string) -> Task<bool> { co_return true; }});
  runUntilDone(database.initialize());
  std::string answer;
  for (int i = 0; answer.size() < static_cast<size_t>(state.range(0)); ++i)
    answer += "Line " + std::to_string(i) + " of plain words that go on for a while\n";
  const nlohmann::json messages = nlohmann::json::array(
      {{{"role", "user"}, {"content", "Write a long answer"}, {"timestamp", 1}},
       {{"role", "assistant"},
        {"content", std::move(answer)},
        {"timestamp", 2},
        {"model", "bench-model"},
        {"modelName", "Bench"},
        {"error", false}}});
  runUntilDone(database.saveConversation("Default", "huge", "bench-model", messages.dump()));
  for (auto _ : state) {
    Conversation::Dependencies deps{&database};
    auto process = Conversation::create("huge", "Default", nullptr, deps);
    runLoopUntil([&] { return process->loaded(); }, std::chrono::seconds(120));
    if (process->messages().size() != 2) state.SkipWithError("the conversation was not loaded");
  }
  SettingsStore::useFileForTesting({});
}
BENCHMARK(BM_OpenConversationWithAHugeAnswer)
    ->Arg(20 << 20)
    ->Arg(92 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// A question sent in a stored conversation of `range(1)` answers of `range(0)` bytes each,
// reopened: the main loop's longest hold from the send until the short answer is in, for the
// first send after the open and for the one after it. The history is copied into the request
// and encoded on workers, and the load shares each message with the saves on one.
void BM_SendInAConversationWithHugeAnswers(benchmark::State& state) {
  testing::TempDir dir;
  SettingsStore::useFileForTesting(dir / "settings.json");
  testing::AIProviderStandin standin;
  const AIServiceEnvironment env = benchEnvironment();
  const AIModel model = benchModel(standin);
  DatabaseService database(benchStore(dir));
  runUntilDone(database.initialize());
  std::string answer;
  for (int i = 0; answer.size() < static_cast<size_t>(state.range(0)); ++i)
    answer += "Line " + std::to_string(i) + " of plain words 你好 that go on for a while\n";
  nlohmann::json messages = nlohmann::json::array();
  for (int i = 0; i < state.range(1); ++i) {
    messages.push_back({{"role", "user"}, {"content", "Write a long answer"}});
    messages.push_back({{"role", "assistant"}, {"content", answer}});
  }
  runUntilDone(database.saveConversation("Default", "huge", "bench-model", messages.dump()));
  messages = nullptr;
  double first = 0, second = 0;
  for (auto _ : state) {
    Conversation::Dependencies deps{&database,
                                    [&env] { return std::make_unique<AllAIService>(env); }};
    auto process = Conversation::create("huge", "Default", nullptr, deps);
    runLoopUntil([&] { return process->loaded(); }, std::chrono::seconds(120));
    for (double* longest : {&first, &second}) {
      HoldMeter meter;
      runUntilDone(process->sendMessage("And one more thing?", model));
      runLoopUntil([&] { return !process->isProcessing(); }, std::chrono::seconds(120));
      *longest = std::max(*longest, meter.longestMs());
    }
    runUntilDone(database.getNotebooks());
  }
  state.counters["firstSendLongestHoldMs"] = first;
  state.counters["nextSendLongestHoldMs"] = second;
  SettingsStore::useFileForTesting({});
}
BENCHMARK(BM_SendInAConversationWithHugeAnswers)
    ->Args({92 << 20, 1})
    ->Args({4 << 20, 5})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_IdleLoopHoldOverTheSameTime(benchmark::State& state) {
  double longest = 0;
  for (auto _ : state) {
    HoldMeter meter;
    auto end = Clock::now() + std::chrono::milliseconds(kPieces * kPieceGapMs);
    runLoopUntil([&] { return Clock::now() >= end; }, std::chrono::seconds(60));
    longest = std::max(longest, meter.longestMs());
  }
  state.counters["longestHoldMs"] = longest;
}
BENCHMARK(BM_IdleLoopHoldOverTheSameTime)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
