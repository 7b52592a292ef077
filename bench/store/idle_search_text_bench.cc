// A user call behind the idle search step: a notebook with one conversation of 92 MB (one
// answer of plain lines) that has no search text, beside a small one that has. Once the store
// has been quiet, its idle step makes the big one's text; the bench waits until that step has
// started on the text (the decode and fold of 92 MB), then times two simple calls: the
// notebook's top level listed (listMs) and the small conversation opened (openMs), each from
// the call to its answer on the main loop. The store is then destroyed with the step still at
// work (endMs: how long that took). BM_IdleSearchStepParts times the step's parts alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "fixtures/temp_dir.h"
#include "lib/core/async/pending_work.h"
#include "lib/core/async/run_until_done.h"
#include "lib/models/conversation_record.h"
#include "lib/models/date_time.h"
#include "lib/services/database/search_text.h"
#include "lib/services/database/sqlite_connection.h"
#include "lib/services/database_service.h"
#include "lib/utils/settings_store.h"
#include "long_answers.h"

using namespace corvelo;
using namespace corvelo::bench;

namespace {

DatabaseEnvironment environmentAt(const std::string& support) {
  return DatabaseEnvironment{[support]() -> Task<std::string> { co_return support; },
                             [](std::string, std::string) -> Task<bool> { co_return true; }};
}

Note smallNote() {
  Note note;
  note.title = "Small";
  note.parentId = "0";
  note.content = "";
  note.createdAt = note.updatedAt = database::DateTime::now();
  return note;
}

// Told by the store when its idle step starts on a conversation's text.
struct StepStarted {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;

  void note() {
    std::lock_guard lock(mutex);
    ++started;
    changed.notify_all();
  }
  bool waitFor(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return started >= count; });
  }
};

void BM_UserCallBehindTheIdleSearchStep(benchmark::State& state) {
  testing::TempDir dir;
  SettingsStore::useFileForTesting(dir / "settings.json");
  const std::string support = (dir / "support").string();
  std::string bigId, smallId;
  {
    DatabaseService before(environmentAt(support));
    runUntilDone(before.initialize());
    bigId = runUntilDone(before.getNotes("Default", "0", "updated_at DESC")).front().id.value();
    smallId = runUntilDone(before.insertNote("Default", smallNote()));
    runUntilDone(before.saveConversation(
        "Default", smallId, "bench-model",
        R"([{"role":"user","content":"A short question"},{"role":"assistant","content":"Yes."}])"));
    runUntilDone(before.searchNotes("Default", "short"));  // the small one's text is made
    runUntilDone(before.saveConversation("Default", bigId, "bench-model",
                                         ConversationRecord::encodeMessages(answerOf(static_cast<size_t>(state.range(0)) << 20))),
                 std::chrono::seconds(120));
    runUntilDone(before.close());
  }
  const std::string file = database::NotebookStore::notebookFolderIn(support) + "/Default.covdata";
  StepStarted step;
  double listMs = 0, openMs = 0, endMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      database::SqliteConnection inspect(file);
      inspect.execute(
          "DELETE FROM conversation_search_text WHERE conversation_id IN (SELECT id FROM "
          "conversations WHERE titleitem_id = ?)",
          {bigId});
    }
    auto service = std::make_unique<DatabaseService>(environmentAt(support));
    service->setSearchTextStepHookForTesting([&step] { step.note(); });
    const int started = step.started;
    runUntilDone(service->initialize());
    runUntilDone(service->initializeNotebookDb("Default"));
    if (!step.waitFor(started + 1)) state.SkipWithError("the idle step did not start");
    state.ResumeTiming();
    auto start = Clock::now();
    runUntilDone(service->getNotes("Default", "0", "updated_at DESC"), std::chrono::seconds(120));
    listMs = std::max(listMs, msSince(start));
    start = Clock::now();
    auto small =
        runUntilDone(service->getConversation("Default", smallId), std::chrono::seconds(120));
    openMs = std::max(openMs, msSince(start));
    if (!small) state.SkipWithError("the small conversation is missing");
    start = Clock::now();
    service.reset();
    endMs = std::max(endMs, msSince(start));
    state.PauseTiming();
    // Whatever of the step still runs elsewhere ends before the next round.
    runLoopUntil([] { return PendingWork::jobCount() == 0; }, std::chrono::seconds(120));
    state.ResumeTiming();
  }
  state.counters["listMs"] = listMs;
  state.counters["openMs"] = openMs;
  state.counters["endMs"] = endMs;
  SettingsStore::useFileForTesting({});
}
BENCHMARK(BM_UserCallBehindTheIdleSearchStep)
    ->Arg(92)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
namespace {

// The step's parts on their own, for the same conversation: the read on the store's worker,
// a part at a time (readMs in all, longestPartMs the longest a call posted meanwhile waits
// for the part under way), and the text made of it away from the worker (makeMs).
void BM_IdleSearchStepParts(benchmark::State& state) {
  testing::TempDir dir;
  database::SqliteConnection db((dir / "parts.db").string());
  db.exec("CREATE TABLE cells (messages TEXT)");
  db.execute("INSERT INTO cells VALUES (?)", {ConversationRecord::encodeMessages(answerOf(static_cast<size_t>(state.range(0)) << 20))});
  double readMs = 0, longestPartMs = 0, makeMs = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto last = start;
    const auto between = [&] {
      longestPartMs = std::max(longestPartMs, msSince(last));
      last = Clock::now();
      return false;
    };
    const auto messages =
        db.readCellInParts("cells", "messages", 1, database::kSearchTextReadPart, between);
    between();
    readMs = std::max(readMs, msSince(start));
    start = Clock::now();
    benchmark::DoNotOptimize(database::makeSearchText(*messages, {}));
    makeMs = std::max(makeMs, msSince(start));
  }
  state.counters["readMs"] = readMs;
  state.counters["longestPartMs"] = longestPartMs;
  state.counters["makeMs"] = makeMs;
}
BENCHMARK(BM_IdleSearchStepParts)->Arg(92)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
