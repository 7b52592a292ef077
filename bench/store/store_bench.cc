// A notebook of 10,000 conversations of 20 messages of about 500 characters each: listing a
// folder level, opening a conversation and a whole search, through the store's core and
// through the service (worker thread and main-loop hop included).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include <glib.h>

#include <chrono>
#include <thread>

#include "lib/core/async/offload.h"
#include "lib/core/async/run_until_done.h"
#include "lib/models/conversation_record.h"
#include "lib/models/date_time.h"
#include "lib/services/database/notebook_store.h"
#include "lib/services/database/notes_tree.h"
#include "lib/services/database_service.h"

using namespace corvelo;
using namespace corvelo::database;

namespace {

// Conversations are dealt round-robin into the folders by i % kFolders, so each of the 100 folders
// holds 10,000 / 100 = 100 conversations.
constexpr int kConversations = 10000;
constexpr int kMessages = 20;
constexpr int kFolders = 100;

// Two entries are non-ASCII, so the texts contain multi-byte UTF-8; paragraph counts bytes, not
// characters.
const char* const kWords[] = {"network", "proxy",  "model",  "answer",   "question", "server",
                              "latency", "packet", "route",  "cache",    "thread",   "buffer",
                              "stream",  "token",  "folder", "notebook", "message",  "search",
                              " 你好",   "Grüße",  "quick",  "brown",    "lazy",     "dog"};

// Appends random words, each followed by a space, until the text reaches at least 500 bytes. It
// therefore ends in a space and runs over 500 by at most one word and its space.
std::string paragraph(std::mt19937& rng) {
  std::string text;
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  while (text.size() < 500) {
    text += kWords[pick(rng)];
    text += ' ';
  }
  return text;
}

// Builds the shared notebook: 100 folders, then 10,000 conversations of 20 messages each, all
// written in one transaction into the Default database of a store under a temp directory named
// after the process id.
struct Notebook10k {
  std::filesystem::path dir;
  std::string folderId;
  std::vector<std::string> noteIds;

  Notebook10k() {
    dir = std::filesystem::temp_directory_path() /
          ("corvelo-store-bench-" + std::to_string(getpid()));
    // Clears anything already at the same path before the store is initialized, so an earlier run
    // with the same process id cannot leave rows behind.
    std::filesystem::remove_all(dir);
    NotebookStore store;
    store.initialize(dir.string());
    SqliteConnection& db = store.switchDatabase("Default");
    NotesTree tree(db, "Default");
    // A fixed seed keeps every run's text the same, so search hit counts stay comparable between
    // runs.
    std::mt19937 rng(7);
    db.transaction([&] {
      std::vector<std::string> folders;
      for (int f = 0; f < kFolders; ++f) {
        Note folder;
        folder.title = "Folder " + std::to_string(f);
        folder.isFolder = 1;
        folder.content = "";
        folder.createdAt = folder.updatedAt = DateTime::now();
        folders.push_back(tree.insertNote(folder));
      }
      // The middle folder, index 50, receives conversations 50, 150, …, 9950, which makes 100 rows
      // for the folder-level listing benchmarks.
      folderId = folders[kFolders / 2];
      for (int i = 0; i < kConversations; ++i) {
        Note note;
        note.title = "Conversation " + std::to_string(i);
        note.parentId = folders[static_cast<std::size_t>(i % kFolders)];
        note.content = "";
        // Stamps rise by 1,000,003 µs per conversation, so each conversation is just over a second
        // newer than the one before it. With updated_at DESC, conversation 9999 comes first.
        note.createdAt = note.updatedAt =
            DateTime::fromLocalMicroseconds(1700000000000000LL + i * 1000003LL);
        std::string id = tree.insertNote(note);
        nlohmann::ordered_json messages = nlohmann::ordered_json::array();
        for (int m = 0; m < kMessages; ++m) {
          messages.push_back({{"role", m % 2 ? "assistant" : "user"}, {"content", paragraph(rng)}});
        }
        tree.saveConversation(id, "model", ConversationRecord::encodeMessages(messages));
        noteIds.push_back(std::move(id));
      }
    });
  }
  ~Notebook10k() { std::filesystem::remove_all(dir); }
};

// Built on first use and destroyed at program exit, which deletes the directory. Every benchmark
// below shares this one notebook, so a write made by one benchmark is still there for the next.
Notebook10k& fixture() {
  static Notebook10k notebook;
  return notebook;
}

struct OpenStore {
  NotebookStore store;
  OpenStore() {
    store.initialize(fixture().dir.string());
    store.switchDatabase("Default");
  }
  // Each call makes a new NotesTree over the Default connection, so building the tree is part of
  // every timed iteration that calls it.
  NotesTree tree() { return NotesTree(store.switchDatabase("Default"), "Default"); }
};

void BM_CoreListFolderLevel(benchmark::State& state) {
  OpenStore open;
  for (auto _ : state)
    benchmark::DoNotOptimize(open.tree().getNotes(fixture().folderId, "updated_at DESC"));
}
BENCHMARK(BM_CoreListFolderLevel)->Unit(benchmark::kMillisecond);

void BM_CoreListRootOf100Folders(benchmark::State& state) {
  OpenStore open;
  for (auto _ : state) benchmark::DoNotOptimize(open.tree().getNotes("0", "title ASC"));
}
BENCHMARK(BM_CoreListRootOf100Folders)->Unit(benchmark::kMillisecond);

void BM_CoreOpenConversation(benchmark::State& state) {
  OpenStore open;
  std::size_t i = 0;
  for (auto _ : state) {
    // Steps through the ids with a stride of 7919, so consecutive reads land far apart: i = 0, 1,
    // 2 give indexes 0, 7919 and 15838 % 10000 = 5838.
    const auto& id = fixture().noteIds[(i++ * 7919) % fixture().noteIds.size()];
    benchmark::DoNotOptimize(open.tree().getNote(id));
    benchmark::DoNotOptimize(open.tree().getConversation(id));
  }
}
BENCHMARK(BM_CoreOpenConversation)->Unit(benchmark::kMillisecond);

void BM_CoreSearchNoMatch(benchmark::State& state) {
  OpenStore open;
  for (auto _ : state) benchmark::DoNotOptimize(open.tree().searchNotes("zebra crossing"));
}
BENCHMARK(BM_CoreSearchNoMatch)->Unit(benchmark::kMillisecond);

void BM_CoreSearchCommonWord(benchmark::State& state) {
  OpenStore open;
  std::size_t found = 0;
  // found keeps the count from the last iteration only.
  for (auto _ : state) found = open.tree().searchNotes("Latency").size();
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_CoreSearchCommonWord)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

DatabaseEnvironment benchEnvironment() {
  // The store's folder is the fixture directory, so the service opens the same notebook as the
  // core benchmarks. The second function always yields true.
  return DatabaseEnvironment{[]() -> Task<std::string> { co_return fixture().dir.string(); },
                             [](std::string, std::string) -> Task<bool> { co_return true; }};
}

struct OpenService {
  DatabaseService service{benchEnvironment()};
  // The member initializer builds the service before this body runs initialize, so every benchmark
  // starts with an initialized service.
  OpenService() { runUntilDone(service.initialize()); }
};

// The longest the main loop went without running a 1 ms tick while `task` ran.
template <typename T>
double longestLoopGapMs(Task<T> task) {
  using Clock = std::chrono::steady_clock;
  struct Gap {
    // Starts at construction, so the first gap counted runs from before the task starts until the
    // first tick.
    Clock::time_point last = Clock::now();
    double longest = 0;
  } gap;
  // The callback only receives a pointer to the stack-held gap, so the source has to be gone
  // before this function returns. Ticks can only run while the default main context is being
  // iterated.
  guint tick = g_timeout_add(
      1,
      [](gpointer data) -> gboolean {
        auto* g = static_cast<Gap*>(data);
        auto now = Clock::now();
        g->longest =
            std::max(g->longest, std::chrono::duration<double, std::milli>(now - g->last).count());
        g->last = now;
        return G_SOURCE_CONTINUE;
      },
      &gap);
  runUntilDone(std::move(task));
  // Removing the source here keeps the callback from touching gap after it leaves scope. The
  // stretch between the last tick and this removal is never added to longest.
  g_source_remove(tick);
  return gap.longest;
}

// The same measure around a worker that only sleeps: what the loop's gaps are on this machine
// when nothing of the store runs.
void BM_LoopGapBaseline(benchmark::State& state) {
  double gap = 0;
  for (auto _ : state) {
    // The worker only sleeps for 60 ms off the main thread, so any gap recorded comes from the
    // loop and the machine, not from store work.
    gap = std::max(gap, longestLoopGapMs(offload(
                            [] { std::this_thread::sleep_for(std::chrono::milliseconds(60)); })));
  }
  state.counters["loopGapMs"] = gap;
}
// 100 iterations, keeping the largest gap, so a rare late wake-up shows up in loopGapMs.
BENCHMARK(BM_LoopGapBaseline)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_ServiceListFolderLevel(benchmark::State& state) {
  OpenService open;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        runUntilDone(open.service.getNotes("Default", fixture().folderId, "updated_at DESC")));
  }
}
BENCHMARK(BM_ServiceListFolderLevel)->Unit(benchmark::kMillisecond);

void BM_ServiceOpenConversation(benchmark::State& state) {
  OpenService open;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& id = fixture().noteIds[(i++ * 7919) % fixture().noteIds.size()];
    benchmark::DoNotOptimize(runUntilDone(open.service.getNote("Default", id)));
    benchmark::DoNotOptimize(runUntilDone(open.service.getConversation("Default", id)));
  }
}
BENCHMARK(BM_ServiceOpenConversation)->Unit(benchmark::kMillisecond);

void BM_ServiceSearchNotes(benchmark::State& state) {
  OpenService open;
  double gap = 0;
  for (auto _ : state)
    gap = std::max(gap, longestLoopGapMs(open.service.searchNotes("Default", "zebra crossing")));
  state.counters["loopGapMs"] = gap;
}
BENCHMARK(BM_ServiceSearchNotes)->Unit(benchmark::kMillisecond);

void BM_ServiceSearchCommonWord(benchmark::State& state) {
  OpenService open;
  double gap = 0;
  for (auto _ : state)
    gap = std::max(gap, longestLoopGapMs(open.service.searchNotes("Default", "Latency")));
  state.counters["loopGapMs"] = gap;
}
BENCHMARK(BM_ServiceSearchCommonWord)->Unit(benchmark::kMillisecond);

// A conversation of 1,000 messages (about 500 KB) saved whole, as every save of an exchange
// does: written plainly, and written only over the row as this process last saw it (its
// stamp compared in the same transaction), once with the stamp the store remembers of its own
// last write and once read again from the row (after another writer, or the first save).
nlohmann::ordered_json longConversation() {
  // A seed different from the fixture's, so this text is not a copy of any stored conversation.
  // 1,000 messages of about 500 bytes give about 500 KB.
  std::mt19937 rng(11);
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  for (int m = 0; m < 1000; ++m)
    messages.push_back({{"role", m % 2 ? "assistant" : "user"}, {"content", paragraph(rng)}});
  return messages;
}

void BM_CoreSaveLongConversationPlainly(benchmark::State& state) {
  OpenStore open;
  // The first fixture conversation is overwritten with the same text in every iteration.
  const std::string id = fixture().noteIds.front();
  const std::string text = ConversationRecord::encodeMessages(longConversation());
  for (auto _ : state) open.tree().saveConversation(id, "model", text);
}
BENCHMARK(BM_CoreSaveLongConversationPlainly)->Unit(benchmark::kMillisecond);

void BM_CoreSaveLongConversationComparedWithTheRow(benchmark::State& state) {
  OpenStore open;
  const std::string id = fixture().noteIds.front();
  const std::string text = ConversationRecord::encodeMessages(longConversation());
  // Saved once before timing so the row already holds this text and model, which gives the loop a
  // stamp to compare with.
  open.tree().saveConversation(id, "model", text);
  const StoredStamp mine = stampOf(text, "model");
  for (auto _ : state) {
    // switchDatabase is called inside each timed iteration, so its cost is measured too.
    SqliteConnection& db = open.store.switchDatabase("Default");
    db.transaction([&] {
      NotesTree tree(db, "Default");
      // Reading the stamp and writing share one transaction, so no other write can land between
      // them. When the stamps differ, nothing is written.
      if (tree.conversationStamp(id) == mine) tree.saveConversation(id, "model", text);
    });
  }
}
BENCHMARK(BM_CoreSaveLongConversationComparedWithTheRow)->Unit(benchmark::kMillisecond);

void BM_ServiceSaveLongConversationChecked(benchmark::State& state) {
  OpenService open;
  const std::string id = fixture().noteIds.front();
  const auto messages = MessageSnapshot::of(longConversation());
  // The stamp is read once, before the loop, and the same base is passed to every save.
  // Dereferencing the result assumes the conversation exists, which the fixture ensures.
  auto base = std::make_shared<SaveBase>(SaveBase::Where{
      id, runUntilDone(open.service.getDecodedConversation("Default", id))->stamp});
  double gap = 0;
  for (auto _ : state)
    gap = std::max(gap, longestLoopGapMs(open.service.saveConversationMessages(
                            "Default", base, "model", messages, "New Chat")));
  state.counters["loopGapMs"] = gap;
}
BENCHMARK(BM_ServiceSaveLongConversationChecked)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Runs last: moves every conversation to the root, the most crowded level a notebook can have.
void BM_CoreListRootOf10000Conversations(benchmark::State& state) {
  OpenStore open;
  // The update is never undone, so after this benchmark no folder holds a conversation and the
  // root holds all 10,000.
  open.store.switchDatabase("Default").execute(
      "UPDATE titleitems SET parent_id = '0' WHERE is_folder = 0");
  std::size_t listed = 0;
  // listed keeps the count from the last iteration, confirming how many rows the root listing
  // returned.
  for (auto _ : state) listed = open.tree().getNotes("0", "updated_at DESC").size();
  state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_CoreListRootOf10000Conversations)->Unit(benchmark::kMillisecond);

}  // namespace
