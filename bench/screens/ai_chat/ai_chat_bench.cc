// The chat page with its real store, window and renderer: opening a conversation of 1,000
// messages (markdown, code, formulas) until its first frame is drawn, the same messages all
// rendered at once for comparison (what the lazy list saves, and the renderer's own cost),
// opening conversations of 6,000 and 10,000 messages with the main loop's longest stall,
// the tree of 5,000 top-level conversations (its load, a selection, a new conversation, a
// rename and the title after a first exchange) with the same, and a 100 KB answer
// streamed at 50 pieces a second with the main loop's longest stall and the growth of the
// peak memory while it streams. Then answers that grow from nothing to tens of megabytes through
// the page, its conversation and its store: the main thread's cost per piece and per save at
// several lengths of the answer.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/ai_provider_standin.h"
#include "fixtures/temp_dir.h"
#include "lib/core/async/run_until_done.h"
#include "lib/markdown_renderer/markdown_view.h"
#include "lib/screens/ai_chat/ai_chat_page.h"
#include "lib/screens/ai_chat/tree_list.h"
#include "lib/services/database/date_time.h"
#include "lib/services/database_service.h"
#include "lib/ui/control_names.h"
#include "lib/ui/snackbar.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/settings_store.h"
#include "markdown_renderer/bench_documents.h"
#include "markdown_renderer/text_shapes.h"
#include "screens/ai_chat/many_conversations.h"
#include "support/bench_display.h"
#include "support/loop_stall_meter.h"

using namespace corvelo;

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// kB of a line of /proc/self/status.
long statusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return 0;
}

// One message of the long conversation: a question, or an answer with text, code and formulas.
std::string messageText(int i) {
  if (i % 2 == 0) return "Question " + std::to_string(i) + ": how does $e^{i\\pi} + 1 = 0$ hold?";
  return "Answer " + std::to_string(i) + "\n\n" + markdown::benchDocument(900 + (i % 7) * 150);
}

using bench::LoopStallMeter;

// The longest stalls over a benchmark's runs, reported as its counters: longestStallMs, and
// longestBusyStallMs for the part of one that was the main thread's own work.
struct LongestStalls {
  double wall = 0, busy = 0;
  void add(const LoopStallMeter& meter) {
    wall = std::max(wall, meter.longestMs());
    busy = std::max(busy, meter.longestBusyMs());
  }
  void report(benchmark::State& state) const {
    state.counters["longestStallMs"] = wall;
    state.counters["longestBusyStallMs"] = busy;
  }
};

Task<std::string> fixed(const std::string* value) {
  co_return *value;
}

// A page in a window over a store in a temporary folder, answering through the stand-in.
struct ChatBench {
  testing::TempDir dir;
  testing::AIProviderStandin standin;
  std::string none;
  DatabaseService database{DatabaseEnvironment{
      [this]() -> Task<std::string> { co_return (dir.path() / "support").string(); },
      [](std::string key, std::string value) {
        return AppSetting::setUserStringConfig(std::move(key), std::move(value));
      }}};
  AIModel model;
  Gtk::Window window;
  AIChatPage* page = nullptr;

  ChatBench() {
    SettingsStore::useFileForTesting(dir / "settings.json");
    model.id = "bench";
    model.productName = "Bench";
    model.modelId = "bench-model";
    model.baseUrl = standin.baseUrl() + "/openai/v1";
    model.apiKey = "sk-bench";
    runUntilDone(AppSetting::setUserStringConfig("modelId", "bench"));
    AIChatPageState::Dependencies deps;
    deps.database = &database;
    deps.enabledModels = [this]() -> Task<std::vector<AIModel>> { co_return std::vector{model}; };
    deps.makeAIService = [this] {
      AIServiceEnvironment env;
      env.userId = [this] { return fixed(&none); };
      env.deviceId = [this] { return fixed(&none); };
      env.token = [this] { return fixed(&none); };
      env.relayBase = [this] { return fixed(&none); };
      env.cloudflareAccountId = [this] { return fixed(&none); };
      env.localProxyRunning = [] { return false; };
      return std::make_unique<AllAIService>(env);
    };
    deps.backgroundStarted = [] { return true; };
    deps.backgroundInitialized = [] { return true; };
    deps.startBackground = [] {};
    deps.stopBackground = [] {};
    window.set_default_size(1100, 800);
    auto* host = Gtk::make_managed<ui::SnackbarHost>();
    page = Gtk::make_managed<AIChatPage>(deps);
    host->add(*page);
    window.add(*host);
    window.show_all();
    runLoopUntil([&] {
      auto p = page->state().process();
      return page->state().setUpDone() && p && p->loaded();
    });
  }
  ~ChatBench() {
    window.remove();
    runLoopUntil([] { return true; });
    SettingsStore::useFileForTesting({});
  }

  // A conversation stored in the default notebook with the messages `list`.
  Note storeMessages(const std::string& title, const nlohmann::json& list) {
    Note note;
    note.title = title;
    note.content = "";
    note.parentId = "0";
    note.notebookId = "Default";
    note.createdAt = note.updatedAt = database::DateTime::now();
    note.id = runUntilDone(database.insertNote("Default", note));
    runUntilDone(database.saveConversation("Default", *note.id, "bench", list.dump()));
    return note;
  }

  Note storeConversation(const std::string& title, int messages) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < messages; ++i)
      list.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", messageText(i)}});
    return storeMessages(title, list);
  }

  void open(const Note& note, size_t messages) {
    runUntilDone(page->state().selectNote(note));
    runLoopUntil([&] {
      auto p = page->state().process();
      return p && p->loaded() && p->messages().size() == messages;
    });
  }

  // A new conversation, opened and loaded, with the loop settled.
  void openNewConversation() {
    runUntilDone(page->state().createNewNote());
    runLoopUntil([&] {
      auto p = page->state().process();
      return p && p->loaded();
    });
    runLoopUntil([] { return true; });
  }

  // A conversation of one question and one answer of `answerBytes` (none for 0).
  Note storeAnswer(const std::string& title, size_t answerBytes) {
    nlohmann::json list = nlohmann::json::array();
    if (answerBytes > 0) {
      list.push_back({{"role", "user"}, {"content", "Write a long answer"}});
      list.push_back({{"role", "assistant"}, {"content", markdown::plainLines(answerBytes, 1)}});
    }
    return storeMessages(title, list);
  }

  MessageList& list() {
    return *dynamic_cast<MessageList*>(ui::findControlWidget(*page, "aichat.message_list"));
  }

  // Opens `shortOne` and lets the loop settle: the conversation on screen before the one
  // measured, which has the renderer's first use (fonts, the highlighter) behind it.
  void openBefore(const Note& shortOne) {
    open(shortOne, 2);
    const auto until = Clock::now() + std::chrono::milliseconds(100);
    runLoopUntil([&] { return Clock::now() >= until; }, std::chrono::seconds(5));
  }

  // Opens `longOne` (of `count` messages): the milliseconds until the list has drawn it with
  // the rows of its view built, no spacer left in view.
  double openToFirstDraw(const Note& longOne, size_t count) {
    bool drawn = false;
    auto& shown = list();
    auto watch = shown.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
          drawn = drawn || (shown.size() == count && shown.builtRows() > 0 && shown.coversView());
          return false;
        },
        false);
    const auto start = Clock::now();
    open(longOne, count);
    runLoopUntil([&] { return drawn; });
    watch.disconnect();
    return millisSince(start);
  }
};

void BM_OpenThousandMessageConversationToFirstDraw(benchmark::State& state) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  ChatBench bench;
  const Note shortOne = bench.storeConversation("Short", 2);
  const Note longOne = bench.storeConversation("Long", 1000);
  size_t built = 0;
  for (auto _ : state) {
    bench.openBefore(shortOne);
    state.SetIterationTime(bench.openToFirstDraw(longOne, 1000) / 1000.0);
    built = bench.list().builtRows();
  }
  state.counters["builtRows"] = static_cast<double>(built);
}
BENCHMARK(BM_OpenThousandMessageConversationToFirstDraw)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Opening a conversation of state.range(0) messages from a short one: the time until the
// first frame that shows the messages of its view, and the longest the main loop went without
// turning meanwhile and for 500 ms after (and the most of that which was the loop's own work).
void BM_OpenLongConversationLongestStall(benchmark::State& state) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  ChatBench bench;
  const size_t count = static_cast<size_t>(state.range(0));
  const Note shortOne = bench.storeConversation("Short", 2);
  const Note longOne = bench.storeConversation("Long", static_cast<int>(count));
  LongestStalls longest;
  for (auto _ : state) {
    bench.openBefore(shortOne);
    LoopStallMeter meter;
    state.SetIterationTime(bench.openToFirstDraw(longOne, count) / 1000.0);
    // The rows near the view that are built after the first frame count too.
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    runLoopUntil([&] { return Clock::now() >= until; }, std::chrono::seconds(5));
    longest.add(meter);
  }
  longest.report(state);
}
BENCHMARK(BM_OpenLongConversationLongestStall)
    ->Arg(6000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The user goes back and forth between a conversation with a 92 MB answer, one with a 4 MB
// answer and an empty one, a click every 0.1 to 1 s for state.range(0) seconds (each click
// lands while the one before may still be loading): the app stays up, the main loop's longest
// hold meanwhile, and the last one clicked is shown whole once it has loaded.
void BM_SwitchBetweenHugeConversations(benchmark::State& state) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  ChatBench bench;
  struct Shown {
    Note note;
    size_t messages;
  };
  const Shown all[] = {{bench.storeAnswer("Huge", 92 << 20), 2},
                       {bench.storeAnswer("Large", 4 << 20), 2},
                       {bench.storeAnswer("Empty", 0), 0}};
  LongestStalls longest;
  int clicks = 0;
  for (auto _ : state) {
    LoopStallMeter meter;
    std::uint32_t seed = 7;
    const auto until = Clock::now() + std::chrono::seconds(state.range(0));
    const Shown* last = nullptr;
    while (Clock::now() < until) {
      seed = seed * 1664525u + 1013904223u;
      last = &all[(seed >> 8) % std::size(all)];
      spawn(bench.page->state().selectNote(last->note));
      ++clicks;
      const auto next = Clock::now() + std::chrono::milliseconds(100 + (seed >> 16) % 900);
      runLoopUntil([&] { return Clock::now() >= next; }, std::chrono::seconds(5));
    }
    runLoopUntil(
        [&] {
          auto p = bench.page->state().process();
          return p && p->loaded() && bench.list().size() == last->messages;
        },
        std::chrono::seconds(120));
    longest.add(meter);
  }
  longest.report(state);
  state.counters["clicks"] = clicks;
}
BENCHMARK(BM_SwitchBetweenHugeConversations)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1);

// The tree at 5,000 top-level conversations. Every figure is the whole path the user sees,
// from the action (a row's activation, as a click gives it; the new-conversation button's
// click; a rename; the end of a first exchange) until the window has drawn a frame that shows
// its result, with the main loop's longest hold meanwhile and for 100 ms after.
struct ManyConversations {
  static constexpr int kCount = 5000;
  ChatBench bench;
  std::vector<std::string> ids;  // newest first, as the tree shows them

  // The notebook is filled behind the store's back, then read as the page reads it. The
  // conversations clicked hold a short exchange of plain text: the cost of rendering rich
  // messages is the renderer's, measured by the benchmarks above, not the tree's.
  ManyConversations() {
    runUntilDone(bench.database.closeCurrentDatabase());
    ids = testing::storeManyConversations(notebookFile(), "0", kCount, "Chat");
    std::reverse(ids.begin(), ids.end());
    for (int i : {10, kCount / 2, kCount - 10}) {
      nlohmann::json list = nlohmann::json::array();
      list.push_back({{"role", "user"}, {"content", "Question of chat " + std::to_string(i)}});
      list.push_back({{"role", "assistant"},
                      {"content", "The answer to chat " + std::to_string(i) +
                                      ", in two short sentences. Nothing more to it."}});
      runUntilDone(bench.database.saveConversation("Default", ids[i], "bench", list.dump()));
    }
  }
  // A conversation opened first, as the page opens its remembered one at its start: the
  // renderer's first use (its fonts) is not a click's.
  void openFirst() {
    const std::string id = ids[kCount / 2];
    runUntilDone(bench.page->state().selectNote(note(id)));
    waitForFrame([&] { return showing(id, note(id).title, 2); });
    settle();
  }
  std::filesystem::path notebookFile() const {
    return bench.dir.path() / "support" / "corvelo" / "conversations" / "Default.covdata";
  }
  // Reads the top level again and waits for its frame: the tree shown with every row.
  double load() {
    const auto start = Clock::now();
    runUntilDone(bench.page->state().loadNotes(false));
    waitForFrame([&] { return tree().size() == static_cast<size_t>(kCount) + 1; });
    return millisSince(start);
  }
  TreeList& tree() {
    return *dynamic_cast<TreeList*>(ui::findControlWidget(*bench.page, "aichat.tree"));
  }
  Gtk::Label& title() {
    return *dynamic_cast<Gtk::Label*>(ui::findControlWidget(*bench.page, "aichat.title"));
  }
  const Note& note(const std::string& id) {
    for (const auto& n : bench.page->state().notes())
      if (n.id == id) return n;
    throw std::runtime_error("no note " + id);
  }
  // Runs the loop until a frame of the window is drawn while `shown` holds.
  void waitForFrame(const std::function<bool()>& shown) {
    bool drawn = false;
    auto watch = bench.window.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
          drawn = drawn || shown();
          return false;
        },
        false);
    bench.window.queue_draw();
    runLoopUntil([&] { return drawn; }, std::chrono::seconds(60));
    watch.disconnect();
  }
  // The conversation on screen: its row marked, its title in the title bar, its messages
  // (or the empty conversation's text) in the message area.
  bool showing(const std::string& id, const std::string& titleText, size_t messages) {
    auto& state = bench.page->state();
    auto process = state.process();
    if (!state.selectedNote() || state.selectedNote()->id != id || title().get_text() != titleText)
      return false;
    if (!process || !process->loaded() || process->messages().size() != messages) return false;
    return messages == 0 || (bench.list().size() == messages && bench.list().builtRows() > 0);
  }
  void settle() {
    const auto until = Clock::now() + std::chrono::milliseconds(100);
    runLoopUntil([&] { return Clock::now() >= until; }, std::chrono::seconds(5));
  }
};

// Opening a notebook of 5,000 top-level conversations: the read of its top level until the
// frame that shows the tree.
void BM_ShowTreeOfFiveThousandConversations(benchmark::State& state) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  ManyConversations many;
  LongestStalls longest;
  for (auto _ : state) {
    LoopStallMeter meter;
    state.SetIterationTime(many.load() / 1000.0);
    many.settle();
    longest.add(meter);
  }
  longest.report(state);
}
BENCHMARK(BM_ShowTreeOfFiveThousandConversations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A click on a conversation near the top and one near the end, by turns, until the frame
// that shows it open: marked in the tree, titled in the title bar, its two messages drawn.
void BM_SelectAmongFiveThousandTopLevelConversations(benchmark::State& state) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  ManyConversations many;
  many.load();
  many.openFirst();
  const size_t picks[] = {10, ManyConversations::kCount - 10};
  LongestStalls longest;
  size_t turn = 0;
  for (auto _ : state) {
    const std::string id = many.ids[picks[turn++ % 2]];
    const Note note = many.note(id);
    auto& tree = many.tree();
    if (auto index = tree.indexOf(id)) tree.scrollToIndex(*index);
    many.waitForFrame([&] { return tree.rowAt(*tree.indexOf(id)) != nullptr; });
    LoopStallMeter meter;
    const auto start = Clock::now();
    tree.rowAt(*tree.indexOf(id))->activate();
    many.waitForFrame([&] { return many.showing(id, note.title, 2); });
    state.SetIterationTime(millisSince(start) / 1000.0);
    many.settle();
    longest.add(meter);
  }
  state.counters["rows"] = ManyConversations::kCount + 1;
  longest.report(state);
}
BENCHMARK(BM_SelectAmongFiveThousandTopLevelConversations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// The new-conversation button among 5,000: until the frame that shows the new conversation
// at the top of the tree, selected and open.
void BM_NewConversationAmongFiveThousand(benchmark::State& state) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  ManyConversations many;
  many.load();
  many.openFirst();
  auto& button =
      *dynamic_cast<Gtk::Button*>(ui::findControlWidget(*many.bench.page, "aichat.new_chat"));
  LongestStalls longest;
  for (auto _ : state) {
    const auto before = many.bench.page->state().selectedNote()->id;
    LoopStallMeter meter;
    const auto start = Clock::now();
    button.clicked();
    many.waitForFrame([&] {
      const auto& selected = many.bench.page->state().selectedNote();
      return selected && selected->id != before && !many.bench.page->state().notes().empty() &&
             many.bench.page->state().notes().front().id == selected->id &&
             many.showing(*selected->id, selected->title, 0);
    });
    state.SetIterationTime(millisSince(start) / 1000.0);
    many.settle();
    longest.add(meter);
  }
  longest.report(state);
}
BENCHMARK(BM_NewConversationAmongFiveThousand)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Renaming the open conversation far down the tree: until the frame that shows it with its
// new title at the top (a rename makes it the latest changed).
void BM_RenameAmongFiveThousand(benchmark::State& state) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  ManyConversations many;
  many.load();
  many.openFirst();
  const std::string id = many.ids[ManyConversations::kCount - 10];
  runUntilDone(many.bench.page->state().selectNote(many.note(id)));
  many.waitForFrame([&] { return many.showing(id, many.note(id).title, 2); });
  LongestStalls longest;
  int round = 0;
  for (auto _ : state) {
    const std::string title = "Renamed " + std::to_string(++round);
    LoopStallMeter meter;
    const auto start = Clock::now();
    spawn(
        many.bench.page->state().renameNoteTitle(*many.bench.page->state().selectedNote(), title));
    many.waitForFrame([&] {
      const auto& notes = many.bench.page->state().notes();
      return !notes.empty() && notes.front().id == id && notes.front().title == title &&
             many.showing(id, title, 2);
    });
    state.SetIterationTime(millisSince(start) / 1000.0);
    many.settle();
    longest.add(meter);
  }
  longest.report(state);
}
BENCHMARK(BM_RenameAmongFiveThousand)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// A first question in a new conversation among 5,000: from the end of its answer until the
// frame that shows the conversation titled after the question. The stall covers the send too.
void BM_TitleAfterTheFirstExchangeAmongFiveThousand(benchmark::State& state) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  ManyConversations many;
  many.load();
  many.openFirst();
  auto& page = many.bench.page->state();
  LongestStalls longest;
  int round = 0;
  for (auto _ : state) {
    runUntilDone(page.createNewNote());
    runLoopUntil(
        [&] { return page.process() && page.process()->loaded() && page.isModelSettled(); });
    many.settle();
    const std::string question = "First question " + std::to_string(++round);
    LoopStallMeter meter;
    runUntilDone(page.sendMessage(question));
    auto process = page.process();
    runLoopUntil([&] { return !process->isProcessing(); });
    const auto start = Clock::now();
    const std::string id = process->noteId();
    many.waitForFrame([&] {
      const auto& notes = page.notes();
      return !notes.empty() && notes.front().id == id && notes.front().title == question &&
             many.showing(id, question, 2);
    });
    state.SetIterationTime(millisSince(start) / 1000.0);
    many.settle();
    longest.add(meter);
  }
  longest.report(state);
}
BENCHMARK(BM_TitleAfterTheFirstExchangeAmongFiveThousand)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// What the lazy list saves: the same 1,000 messages rendered all at once, to the first frame.
void BM_RenderThousandMessagesAtOnce(benchmark::State& state) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) texts.push_back(messageText(i));
  for (auto _ : state) {
    Gtk::Window window;
    window.set_default_size(800, 800);
    Gtk::ScrolledWindow scroll;
    Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 0);
    scroll.add(column);
    window.add(scroll);
    bool drawn = false;
    column.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
          drawn = true;
          return false;
        },
        false);
    const auto start = Clock::now();
    for (const auto& text : texts) {
      auto* view = Gtk::make_managed<markdown::MarkdownView>();
      view->setMarkdown(text);
      column.pack_start(*view, false, false);
    }
    window.show_all();
    runLoopUntil([&] { return drawn; });
    state.SetIterationTime(millisSince(start) / 1000.0);
  }
}
BENCHMARK(BM_RenderThousandMessagesAtOnce)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// 100 KB of markdown in whole-UTF-8 pieces of about 200 bytes.
std::vector<std::string> answerPieces() {
  const std::string all = markdown::benchDocument(100 * 1024);
  std::vector<std::string> pieces;
  for (size_t at = 0; at < all.size();) {
    size_t end = std::min(all.size(), at + 200);
    while (end < all.size() && (static_cast<unsigned char>(all[end]) & 0xC0) == 0x80) ++end;
    pieces.push_back(all.substr(at, end - at));
    at = end;
  }
  return pieces;
}

void BM_StreamHundredKilobyteAnswerAtFiftyPiecesASecond(benchmark::State& state) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  ChatBench bench;
  testing::AIStandinScript script;
  script.texts = answerPieces();
  script.pieceGapMs = 20;  // 50 pieces a second
  bench.standin.setScript("openai", script);
  LongestStalls longest;
  double idleFloor = 0, rssGrowthMb = 0;
  {
    LoopStallMeter idle;
    const auto until = Clock::now() + std::chrono::seconds(1);
    runLoopUntil([&] { return Clock::now() >= until; }, std::chrono::seconds(5));
    idleFloor = idle.longestMs();
  }
  for (auto _ : state) {
    bench.openNewConversation();
    const long rssBefore = statusKb("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    LoopStallMeter meter;
    runUntilDone(bench.page->state().sendMessage("Write a long answer"));
    auto p = bench.page->state().process();
    runLoopUntil([&] { return !p->isProcessing(); }, std::chrono::seconds(120));
    longest.add(meter);
    rssGrowthMb = std::max(rssGrowthMb, (statusKb("VmHWM") - rssBefore) / 1024.0);
    if (p->messages().size() != 2 ||
        p->messages()[1]["content"].get<std::string>().size() < 100 * 1024)
      state.SkipWithError("the answer arrived incomplete");
  }
  state.counters["pieces"] = static_cast<double>(script.texts.size());
  longest.report(state);
  state.counters["idleLoopLongestGapMs"] = idleFloor;
  state.counters["peakRssGrowthMB"] = rssGrowthMb;
}
BENCHMARK(BM_StreamHundredKilobyteAnswerAtFiftyPiecesASecond)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// An answer of plain lines that grows from nothing to state.range(0) bytes, in pieces of
// state.range(1) bytes a few milliseconds apart, through the page, its conversation (which
// saves it once a second as it streams) and the store. The loop is turned one iteration at
// a time and each iteration's CPU time is put to what it did: a piece (the answer grew), a
// save handed to the store or its answer taken back (the saves in flight changed), or the
// rest (frames, the list's idle cutting). Counters by the answer's length when it happened
// (bands up to 1, 4, 16, 64 MB and beyond): piece_ms_<band> the mean of a piece,
// piece_max_<band> its longest, save_ms_<band> the longest save turn (-1: none told apart,
// as when one save was still in flight when the next was asked for), other_max_<band> the
// longest of the rest; and over the whole
// stream the longest turn of any kind, how many took over 16 ms, and the growth of the
// peak memory (the answer, held by the stand-in as well, counts in it). Flat across the bands is
// the goal: a piece or a save costs the same however long the answer has grown.
void BM_AnswerGrowingThroughThePage(benchmark::State& state) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  const size_t size = static_cast<size_t>(state.range(0));
  const size_t pieceBytes = static_cast<size_t>(state.range(1));
  ChatBench bench;
  testing::AIStandinScript script;
  {
    const std::string all = markdown::plainLines(size, 1);
    for (size_t at = 0; at < all.size(); at += pieceBytes)
      script.texts.push_back(all.substr(at, pieceBytes));  // ASCII: any cut is whole UTF-8
  }
  script.pieceGapMs = 2;
  bench.standin.setScript("openai", script);
  constexpr size_t kBandEnds[] = {1u << 20, 4u << 20, 16u << 20, 64u << 20, SIZE_MAX};
  constexpr const char* kBandNames[] = {"1MB", "4MB", "16MB", "64MB", "more"};
  constexpr size_t kBands = std::size(kBandEnds);
  struct Band {
    double pieceMs = 0, pieceMax = 0, saveMax = 0, otherMax = 0;
    int pieces = 0, saves = 0;
  };
  for (auto _ : state) {
    bench.openNewConversation();
    const long rssBefore = statusKb("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    runUntilDone(bench.page->state().sendMessage("Write a long answer"));
    auto process = bench.page->state().process();
    auto answerSize = [&] {
      const auto& list = process->messages();
      return list.size() < 2 ? size_t{0}
                             : list[1]["content"].get_ref<const std::string&>().size();
    };
    Band bands[kBands];
    double longest = 0;
    int over16 = 0;
    const auto until = Clock::now() + std::chrono::minutes(10);
    while (process->isProcessing() && Clock::now() < until) {
      const size_t before = answerSize();
      const bool savingBefore = process->hasSavesInFlight();
      const double at = bench::threadCpuMs();
      g_main_context_iteration(nullptr, TRUE);
      const double spent = bench::threadCpuMs() - at;
      const size_t after = answerSize();
      Band& band = bands[std::find_if(std::begin(kBandEnds), std::end(kBandEnds),
                                      [&](size_t end) { return after < end; }) -
                         std::begin(kBandEnds)];
      if (after != before) {
        band.pieceMs += spent;
        band.pieceMax = std::max(band.pieceMax, spent);
        ++band.pieces;
      } else if (process->hasSavesInFlight() != savingBefore) {
        band.saveMax = std::max(band.saveMax, spent);
        ++band.saves;
      } else {
        band.otherMax = std::max(band.otherMax, spent);
      }
      longest = std::max(longest, spent);
      over16 += spent > 16 ? 1 : 0;
      // To be matched with a profile (perf record -k mono), as LoopStallMeter does.
      if (spent > 16 && std::getenv("CORVELO_BENCH_STALLS"))
        std::fprintf(stderr, "turn of %.1f ms (%s) at %.3f, the answer %zu bytes\n", spent,
                     after != before ? "piece" : "other", g_get_monotonic_time() / 1e6, after);
    }
    if (answerSize() < size) state.SkipWithError("the answer arrived incomplete");
    for (size_t b = 0; b < kBands; ++b) {
      if (bands[b].pieces == 0) continue;
      const std::string name = kBandNames[b];
      state.counters["piece_ms_" + name] = bands[b].pieceMs / bands[b].pieces;
      state.counters["piece_max_" + name] = bands[b].pieceMax;
      state.counters["save_ms_" + name] = bands[b].saves ? bands[b].saveMax : -1;
      state.counters["other_max_" + name] = bands[b].otherMax;
    }
    state.counters["longest_turn_ms"] = longest;
    state.counters["turns_over_16ms"] = over16;
    state.counters["peak_rss_growth_mb"] = (statusKb("VmHWM") - rssBefore) / 1024.0;
  }
}
BENCHMARK(BM_AnswerGrowingThroughThePage)
    ->Args({20 << 20, 8 << 10})
    ->Args({92 << 20, 16 << 10})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
