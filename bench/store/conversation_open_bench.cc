// The app's way to a stored conversation at its start, as the chat page takes it: the store
// opened, the notebook opened, its top level listed, and the conversation read, decoded and
// taken over by its working copy. The conversation was saved by the run before (so the
// notebook holds no search text of it yet). Conversations: one answer of 4, 20 or 92 MB of
// plain lines, or 10,000 messages of about 500 bytes. Counters: openMs, from the store's
// start to the conversation loaded; shownMs, to the moment the page can show something of it
// (the notebook's top level listed); longestHoldMs, the main loop's longest time without a
// turn while the conversation loads, and longestBusyMs, the most of its own work in one such
// gap; mainCpuMs, the main thread's CPU time over it all (the
// loop's own waiting for the worker included).
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "fixtures/temp_dir.h"
#include "support/loop_stall_meter.h"
#include "lib/core/async/run_until_done.h"
#include "lib/models/conversation_record.h"
#include "lib/services/conversation.h"
#include "lib/services/database/notebook_store.h"
#include "lib/services/database/notes_tree.h"
#include "lib/services/database_service.h"
#include "lib/utils/settings_store.h"
#include "long_answers.h"

using namespace corvelo;
using namespace corvelo::bench;

namespace {

nlohmann::ordered_json manyMessages(int count) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int i = 0; i < count; ++i)
    list.push_back({{"role", i % 2 ? "assistant" : "user"},
                    {"content", plainLines(500)},
                    {"timestamp", 1700000000000 + i}});
  return list;
}

// range(0): the answer's size in MB, or 0 for 10,000 messages.
void BM_OpenStoredConversationAtStart(benchmark::State& state) {
  testing::TempDir dir;
  SettingsStore::useFileForTesting(dir / "settings.json");
  const std::string support = (dir / "support").string();
  const auto messages = state.range(0) ? answerOf(static_cast<size_t>(state.range(0)) << 20)
                                       : manyMessages(10000);
  const std::string text = ConversationRecord::encodeMessages(messages);
  std::string noteId;
  double openMs = 0, shownMs = 0, longest = 0, longestBusy = 0, cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      // The run before: the conversation saved, the notebook closed.
      DatabaseService before(DatabaseEnvironment{
          [&support]() -> Task<std::string> { co_return support; },
          [](std::string, std::string) -> Task<bool> { co_return true; }});
      runUntilDone(before.initialize());
      if (noteId.empty())
        noteId = runUntilDone(before.getNotes("Default", "0", "updated_at DESC")).front().id.value();
      runUntilDone(before.saveConversation("Default", noteId, "bench-model", text));
      runUntilDone(before.closeCurrentDatabase());
    }
    state.ResumeTiming();
    const auto start = Clock::now();
    const double cpuStart = bench::threadCpuMs();
    {
      DatabaseService database(DatabaseEnvironment{
          [&support]() -> Task<std::string> { co_return support; },
          [](std::string, std::string) -> Task<bool> { co_return true; }});
      runUntilDone(database.initialize(), std::chrono::seconds(120));
      runUntilDone(database.initializeNotebookDb("Default"), std::chrono::seconds(120));
      runUntilDone(database.selectNotebook({"Default", "Default", "local"}), std::chrono::seconds(120));
      runUntilDone(database.getNotes("Default", "0", "updated_at DESC"), std::chrono::seconds(120));
      shownMs = msSince(start);
      std::optional<bench::LoopStallMeter> meter{std::in_place};
      Conversation::Dependencies deps{&database};
      auto process = Conversation::create(noteId, "Default", nullptr, deps);
      runLoopUntil([&] { return process->loaded(); }, std::chrono::seconds(120));
      openMs = msSince(start);
      if (process->messages().size() != messages.size())
        state.SkipWithError("the conversation was not loaded whole");
      longest = std::max(longest, meter->longestMs());
      longestBusy = std::max(longestBusy, meter->longestBusyMs());
      meter.reset();  // what follows is the bench's own tidying up
      cpu = bench::threadCpuMs() - cpuStart;
      process.reset();
      runUntilDone(database.closeCurrentDatabase());
    }
  }
  state.counters["openMs"] = openMs;
  state.counters["shownMs"] = shownMs;
  state.counters["longestHoldMs"] = longest;
  state.counters["longestBusyMs"] = longestBusy;
  state.counters["mainCpuMs"] = cpu;
  SettingsStore::useFileForTesting({});
}
BENCHMARK(BM_OpenStoredConversationAtStart)
    ->Arg(4)
    ->Arg(20)
    ->Arg(92)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
