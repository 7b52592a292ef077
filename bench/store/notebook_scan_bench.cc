// The notebook scan of a start, as a fresh process makes it: five notebooks of 2,000
// conversations each (about 25 MB on disk). With the record of the last good checks, unchanged
// files are not read again; without it (as a first start, or one whose record was lost) every
// file gets SQLite's quick check.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "lib/models/date_time.h"
#include "lib/services/database/notebook_check_record.h"
#include "lib/services/database/notebook_store.h"
#include "lib/services/database/notes_tree.h"

using namespace corvelo;
using namespace corvelo::database;

namespace {

constexpr int kNotebooks = 5;
constexpr int kConversations = 2000;

struct Notebooks {
  std::filesystem::path dir;

  Notebooks() {
    dir =
        std::filesystem::temp_directory_path() / ("corvelo-scan-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    NotebookStore store;
    store.initialize(dir.string());
    const std::string messages = "[{\"role\":\"user\",\"content\":\"" + std::string(1200, 'q') +
                                 "\"},{\"role\":\"assistant\",\"content\":\"" +
                                 std::string(1200, 'a') + "\"}]";
    for (int n = 0; n < kNotebooks; ++n) {
      const std::string id = "Notebook" + std::to_string(n);
      store.createLocalNotebook(id);
      SqliteConnection& db = store.switchDatabase(id);
      NotesTree tree(db, id);
      db.transaction([&] {
        for (int i = 0; i < kConversations; ++i) {
          Note note;
          note.title = "Conversation " + std::to_string(i);
          note.content = "";
          note.createdAt = note.updatedAt = DateTime::now();
          tree.saveConversation(tree.insertNote(note), "model", messages);
        }
      });
    }
    store.closeCurrentDatabase();
  }
  ~Notebooks() { std::filesystem::remove_all(dir); }

  std::filesystem::path record() const { return dir / "corvelo" / NotebookCheckRecord::kFileName; }
};

Notebooks& notebooks() {
  static Notebooks shared;
  return shared;
}

void scan(benchmark::State& state, bool keepRecord) {
  Notebooks& data = notebooks();
  for (auto _ : state) {
    if (!keepRecord) {
      state.PauseTiming();
      std::filesystem::remove(data.record());
      state.ResumeTiming();
    }
    NotebookStore store;
    store.initialize(data.dir.string());
    if (store.getNotebooks().size() != kNotebooks + 1) state.SkipWithError("notebooks missing");
  }
}

void BM_StartScanWithRecordOfChecks(benchmark::State& state) {
  scan(state, true);
}
BENCHMARK(BM_StartScanWithRecordOfChecks)->Unit(benchmark::kMillisecond);

void BM_StartScanCheckingEveryFile(benchmark::State& state) {
  scan(state, false);
}
BENCHMARK(BM_StartScanCheckingEveryFile)->Unit(benchmark::kMillisecond);

}  // namespace
