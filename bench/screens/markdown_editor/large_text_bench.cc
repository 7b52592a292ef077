// Large texts in the editor's field and preview, on the main loop as the app runs it. Opening
// a stored document of 2.5, 5 and 10 MB: first_frame_ms, from the click to the first frame that shows
// its text; hold_ms, the longest the main loop went without turning (a 1 ms meter) until the
// whole text is in and laid out; busy_ms, the thread's own CPU time in that longest hold;
// full_ms, until then. Laying out one line of the field: a hex word of 12, 25 and 50 KB with
// no break point, the same length of prose, and a 240 KB word: layout_ms, from setting the
// text until the field has laid it out and drawn it.
// Run under a display: xvfb-run -a build/bench/screens/markdown_editor/markdown_editor_large_text_bench
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <chrono>

#include "lib/ui/control_names.h"
#include "screens/markdown_editor/bench_editor.h"
#include "support/bench_display.h"
#include "support/loop_stall_meter.h"

namespace corvelo {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the main loop until nothing is pending: what the field had queued (layout in steps,
// filling in steps, drawing) has run.
void runUntilIdle() {
  auto context = Glib::MainContext::get_default();
  while (context->pending()) context->iteration(false);
}

std::string prose(size_t bytes, const char* lineEnd) {
  const std::string sentence =
      "Some plain prose of an ordinary document, with words of every length that wrap at the "
      "width of the field, ";
  std::string text;
  size_t line = 0;
  while (text.size() < bytes) {
    text += sentence;
    if (++line % 4 == 0) text += lineEnd;
  }
  text.resize(bytes);
  return text;
}

std::string hexWord(size_t bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(bytes, '0');
  unsigned value = 2166136261u;
  for (char& c : text) {
    value = value * 16777619u ^ 0x5Bu;
    c = kDigits[value >> 28];
  }
  return text;
}

struct Editor : bench::BenchEditor {
  Editor() { runUntilIdle(); }

  std::string seed(const std::string& content) {
    Task<std::string> made = store.run<std::string>([content](DocumentStore::Tables& tables) {
      return DocumentStore::textOf(tables.createMarkdown(content), "id");
    });
    std::string id;
    spawn([](Task<std::string> made, std::string& id) -> Task<void> { id = co_await made; }(std::move(made), id));
    bench::waitForStore(store);
    return id;
  }

  void open(const std::string& id) { spawn(page->state().loadMarkdown(id)); }
};

void BM_OpenLargeDocument(benchmark::State& state) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  Editor editor;
  const size_t bytes = static_cast<size_t>(state.range(0)) * 1024;
  const std::string small = editor.seed("a short one");
  const std::string large = editor.seed(prose(bytes, "\n\n"));
  auto& field = editor.page->field();
  auto buffer = field.get_buffer();
  double firstFrame = 0, hold = 0, busy = 0, full = 0;
  for (auto _ : state) {
    editor.open(small);
    bench::waitForStore(editor.store);
    runUntilIdle();
    bool drawnWithText = false;
    Clock::time_point start;
    auto drawn = field.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
          if (!drawnWithText && buffer->get_char_count() > 100) {
            drawnWithText = true;
            firstFrame = std::max(firstFrame, msSince(start));
          }
          return false;
        },
        false);
    {
      bench::LoopStallMeter meter;
      start = Clock::now();
      editor.open(large);
      bench::waitForStore(editor.store);
      while (!drawnWithText && msSince(start) < 60000) Glib::MainContext::get_default()->iteration(true);
      runUntilIdle();
      full = std::max(full, msSince(start));
      hold = std::max(hold, meter.longestMs());
      busy = std::max(busy, meter.longestBusyMs());
    }
    drawn.disconnect();
    if (editor.page->state().currentContent().size() != bytes) state.SkipWithError("not opened whole");
  }
  state.counters["first_frame_ms"] = firstFrame;
  state.counters["hold_ms"] = hold;
  state.counters["busy_ms"] = busy;
  state.counters["full_ms"] = full;
}
BENCHMARK(BM_OpenLargeDocument)->Arg(2560)->Arg(5120)->Arg(10240)->Unit(benchmark::kMillisecond)->Iterations(2);

// The preview of a stored document of 2.5, 5 and 10 MB: first_frame_ms, from the switch to
// the first frame of the preview with text in it; hold_ms and busy_ms as above, until the whole
// text is cut and the loop idle (full_ms).
void BM_PreviewLargeDocument(benchmark::State& state) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  Editor editor;
  const size_t bytes = static_cast<size_t>(state.range(0)) * 1024;
  const std::string large = editor.seed(prose(bytes, "\n\n"));
  editor.open(large);
  bench::waitForStore(editor.store);
  runUntilIdle();
  auto* preview = ui::findControl<markdown::LongMarkdownView>(*editor.page, "markdown_editor.preview");
  if (!preview) return state.SkipWithError("no preview");
  double firstFrame = 0, hold = 0, busy = 0, full = 0;
  for (auto _ : state) {
    preview->setMarkdown("");  // each round previews the document afresh
    runUntilIdle();
    bool drawnWithText = false;
    Clock::time_point start;
    auto drawn = preview->signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
          if (!drawnWithText && preview->partView(0)) {
            drawnWithText = true;
            firstFrame = std::max(firstFrame, msSince(start));
          }
          return false;
        },
        false);
    {
      bench::LoopStallMeter meter;
      start = Clock::now();
      editor.page->state().toggleEditMode();
      while ((!drawnWithText || !preview->fullyCut()) && msSince(start) < 60000)
        Glib::MainContext::get_default()->iteration(true);
      runUntilIdle();
      full = std::max(full, msSince(start));
      hold = std::max(hold, meter.longestMs());
      busy = std::max(busy, meter.longestBusyMs());
    }
    drawn.disconnect();
    editor.page->state().toggleEditMode();
    runUntilIdle();
    if (preview->markdown().size() != bytes) state.SkipWithError("not previewed whole");
  }
  state.counters["first_frame_ms"] = firstFrame;
  state.counters["hold_ms"] = hold;
  state.counters["busy_ms"] = busy;
  state.counters["full_ms"] = full;
}
BENCHMARK(BM_PreviewLargeDocument)->Arg(2560)->Arg(5120)->Arg(10240)->Unit(benchmark::kMillisecond)->Iterations(2);

// One line of the field laid out and drawn: the text set, then the loop run until idle.
void layOutLine(benchmark::State& state, const std::string& line) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  Editor editor;
  auto buffer = editor.page->field().get_buffer();
  double hold = 0;
  for (auto _ : state) {
    buffer->set_text("");
    runUntilIdle();
    bench::LoopStallMeter meter;
    buffer->set_text(line);
    runUntilIdle();
    editor.window.get_window()->process_updates(true);
    hold = std::max(hold, meter.longestMs());
  }
  state.counters["hold_ms"] = hold;
}

void BM_FieldHexWord(benchmark::State& state) {
  layOutLine(state, hexWord(static_cast<size_t>(state.range(0)) * 1024));
}
BENCHMARK(BM_FieldHexWord)->Arg(12)->Arg(25)->Arg(50)->Arg(240)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FieldProseLine(benchmark::State& state) {
  layOutLine(state, prose(static_cast<size_t>(state.range(0)) * 1024, ""));
}
BENCHMARK(BM_FieldProseLine)->Arg(12)->Arg(25)->Arg(50)->Arg(240)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace corvelo
