// A 1 MB answer streamed in small events: the parse-and-append cost per chunk on its own, and
// the whole path (loopback HTTP, event parsing, the provider dispatch, appending to the
// answer message) with the main loop's longest stall while it streams.
#include <benchmark/benchmark.h>

#include <glib.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/ai_provider_standin.h"
#include "lib/core/async/run_until_done.h"
#include "lib/services/ai/all_ai_service.h"
#include "lib/services/ai/sse_event_parser.h"

using namespace corvelo;

namespace {

// Mebibyte target of 1,048,576 bytes: answerTexts repeats its phrase until the text reaches at
// least this size, and the dispatch benchmark reports an error when the stored answer is shorter.
constexpr size_t kAnswerBytes = 1 << 20;
constexpr size_t kChunkBytes = 16;  // a few tokens per event, as providers send them

// Builds the answer's texts by repeating a phrase that holds multi-byte characters, then slicing
// it into pieces that start at 16 bytes and may stretch a little past that.
std::vector<std::string> answerTexts() {
  const std::string words = "stream tokens 你好 Grüße answer ";
  std::vector<std::string> texts;
  std::string all;
  while (all.size() < kAnswerBytes) all += words;
  for (size_t at = 0; at < all.size();) {
    // The cap at all.size() lets the last piece be shorter than kChunkBytes.
    size_t end = std::min(all.size(), at + kChunkBytes);
    // Keep every text whole UTF-8, as a provider's JSON strings are.
    while (end < all.size() && (static_cast<unsigned char>(all[end]) & 0xC0) == 0x80) ++end;
    texts.push_back(all.substr(at, end - at));
    at = end;
  }
  return texts;
}

// The body as the network hands it out: pieces of about one TCP segment.
std::vector<std::string> networkPieces(const std::vector<std::string>& events) {
  // Joins every event into one body and cuts it every 1400 bytes with no regard for event
  // boundaries, so the parser must carry part of an event from one feed to the next; substr makes
  // the final piece whatever is left.
  std::string body;
  for (const auto& e : events) body += e;
  std::vector<std::string> pieces;
  for (size_t at = 0; at < body.size(); at += 1400) pieces.push_back(body.substr(at, 1400));
  return pieces;
}

void BM_ParseAndAppendPerChunk(benchmark::State& state) {
  const auto texts = answerTexts();
  const auto pieces = networkPieces(testing::AIProviderStandin::eventsFor("openai", texts));
  size_t chunks = 0;
  for (auto _ : state) {
    // A fresh parser and answer for each iteration, so no buffered partial event or text carries
    // into the next run.
    SseEventParser parser;
    nlohmann::ordered_json answer = {{"role", "assistant"}, {"content", ""}};
    // Reset here so the counter reports one run's chunk count, not the sum over all iterations.
    chunks = 0;
    for (const auto& piece : pieces) {
      for (const auto& event : parser.feed(piece)) {
        // With exceptions off, malformed data gives a discarded value instead of throwing; such
        // events and any without "choices" are skipped and not counted.
        auto data = nlohmann::json::parse(event.data, nullptr, false);
        if (data.is_discarded() || !data.contains("choices")) continue;
        const auto& content = data["choices"][0]["delta"]["content"];
        // Appends through a reference into the stored string, so the growing answer is not copied
        // for each chunk.
        answer["content"].get_ref<std::string&>() += content.get_ref<const std::string&>();
        ++chunks;
      }
    }
    benchmark::DoNotOptimize(answer);
  }
  state.counters["chunks"] = static_cast<double>(chunks);
  // kIsRate divides by elapsed seconds and kInvert flips the result, giving seconds per chunk:
  // 65,536 chunks over 10 iterations in 2 s gives 327,680 chunks/s, shown as about 3.05 µs.
  state.counters["perChunk"] =
      benchmark::Counter(static_cast<double>(chunks) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(kAnswerBytes) * state.iterations());
}
BENCHMARK(BM_ParseAndAppendPerChunk)->Unit(benchmark::kMillisecond);

// Copies the pointed-to string when awaited, so the string must outlive every task; here that is
// `none`, which lives for the whole benchmark.
Task<std::string> fixed(const std::string* value) {
  co_return *value;
}

void BM_StreamOneMegabyteThroughTheDispatch(benchmark::State& state) {
  testing::AIProviderStandin standin;
  testing::AIStandinScript script;
  script.texts = answerTexts();
  standin.setScript("openai", script);
  const std::string key = "sk-bench";
  AIServiceEnvironment env;
  std::string none;
  env.userId = [&none] { return fixed(&none); };
  env.deviceId = [&none] { return fixed(&none); };
  env.token = [&none] { return fixed(&none); };
  env.relayBase = [&none] { return fixed(&none); };
  env.cloudflareAccountId = [&none] { return fixed(&none); };
  env.localProxyRunning = [] { return false; };
  AIModel model;
  model.id = "bench";
  model.productName = "Bench";
  model.modelId = "bench-model";
  model.baseUrl = standin.baseUrl() + "/openai/v1";
  model.apiKey = key;

  using Clock = std::chrono::steady_clock;
  struct Gap {
    // Starts at construction, so the first tick measures from when the Gap is made.
    Clock::time_point last = Clock::now();
    double longest = 0;
  };
  double longestStall = 0;
  size_t chunks = 0;
  for (auto _ : state) {
    // A new service for each iteration, with its model set and awaited before any streaming
    // starts.
    AllAIService service(env);
    runUntilDone(service.setAIModel(model, "Linux", "1"));
    nlohmann::ordered_json answer = {{"role", "assistant"}, {"content", ""}};
    bool done = false;
    chunks = 0;
    ChatStreamHandlers handlers;
    handlers.onChunk = [&](const std::string& chunk) {
      answer["content"].get_ref<std::string&>() += chunk;
      ++chunks;
    };
    handlers.onDone = [&] { done = true; };
    Gap gap;
    // A 1 ms timer that cannot fire while the loop is busy, so the longest gap between its runs is
    // the longest stall; &gap must stay valid until the g_source_remove below.
    guint tick = g_timeout_add(
        1,
        [](gpointer data) -> gboolean {
          auto* g = static_cast<Gap*>(data);
          auto now = Clock::now();
          g->longest = std::max(g->longest,
                                std::chrono::duration<double, std::milli>(now - g->last).count());
          g->last = now;
          return G_SOURCE_CONTINUE;
        },
        &gap);
    auto subscription = service.chatStream("Hi", {}, handlers);
    // Returns once onDone has run or 60 s have passed.
    runLoopUntil([&] { return done; }, std::chrono::seconds(60));
    g_source_remove(tick);
    longestStall = std::max(longestStall, gap.longest);
    // A timeout or a dropped chunk leaves the answer shorter than kAnswerBytes.
    if (answer["content"].get_ref<const std::string&>().size() < kAnswerBytes) {
      state.SkipWithError("the answer arrived incomplete");
    }
  }
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["longestStallMs"] = longestStall;
  state.SetBytesProcessed(static_cast<int64_t>(kAnswerBytes) * state.iterations());
}
BENCHMARK(BM_StreamOneMegabyteThroughTheDispatch)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same stall measure over an idle loop for about as long: this machine's own jitter,
// to read the figure above against.
void BM_IdleLoopStallBaseline(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  struct Gap {
    Clock::time_point last = Clock::now();
    double longest = 0;
  };
  double longestStall = 0;
  for (auto _ : state) {
    Gap gap;
    guint tick = g_timeout_add(
        1,
        [](gpointer data) -> gboolean {
          auto* g = static_cast<Gap*>(data);
          auto now = Clock::now();
          g->longest = std::max(g->longest,
                                std::chrono::duration<double, std::milli>(now - g->last).count());
          g->last = now;
          return G_SOURCE_CONTINUE;
        },
        &gap);
    auto end = Clock::now() + std::chrono::milliseconds(200);
    runLoopUntil([&] { return Clock::now() >= end; });
    g_source_remove(tick);
    longestStall = std::max(longestStall, gap.longest);
  }
  state.counters["longestStallMs"] = longestStall;
}
BENCHMARK(BM_IdleLoopStallBaseline)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
