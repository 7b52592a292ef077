// What rendering markdown costs: parse and layout of long documents beside cmark-gfm's own
// parse plus Pango's shaping of the same text, and the cost of one chunk of a streamed answer
// as the answer grows (it should not grow with it).
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>

#include "bench_documents.h"
#include "lib/markdown_renderer/markdown_generator.h"
#include "lib/markdown_renderer/markdown_view.h"
#include "support/bench_display.h"
#include "support/loop_stall_meter.h"

namespace corvelo::markdown {
namespace {

constexpr int kWidth = 800;

void cmarkParse(const std::string& text) {
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_FOOTNOTES);
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
    cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* doc = cmark_parser_finish(parser);
  benchmark::DoNotOptimize(doc);
  cmark_node_free(doc);
  cmark_parser_free(parser);
}

// The text a block shows, lists, quotes, tables and code included (formulas are typeset, not
// shaped), lines apart by line breaks.
void shownText(const InlineSpan& span, std::string& out) {
  if (!span.embed) {
    out += span.text;
    for (const InlineSpan& child : span.children) shownText(child, out);
    return;
  }
  const auto& view = span.embed->view;
  if (auto* heading = std::get_if<HeadingView>(&view)) shownText(heading->text, out);
  if (auto* list = std::get_if<ListView>(&view))
    for (const InlineSpan& item : list->items) shownText(item, out);
  if (auto* item = std::get_if<ListItemView>(&view)) {
    shownText(item->text, out);
    out += '\n';
  }
  if (auto* table = std::get_if<TableView>(&view))
    for (const auto& row : table->rows) {
      for (const auto& cell : row)
        if (cell) {
          shownText(cell->text, out);
          out += ' ';
        }
      out += '\n';
    }
  if (auto* aligned = std::get_if<AlignedView>(&view)) shownText(aligned->text, out);
  if (auto* quote = std::get_if<BlockquoteView>(&view)) shownText(quote->content, out);
  if (auto* code = std::get_if<CodeBlockView>(&view))
    for (const std::string& line : code->lineTexts()) out += line + '\n';
  if (auto* image = std::get_if<ImageView>(&view)) out += image->alt;
}

// The reference: cmark-gfm's parse, then Pango shaping every block's text at the width.
void BM_CmarkParsePlusPangoShaping(benchmark::State& state) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  const std::string text = benchDocument(static_cast<size_t>(state.range(0)));
  std::vector<std::string> blockTexts;
  for (const auto& block : MarkdownGenerator().buildWidgets(text, MarkdownConfig())) {
    blockTexts.emplace_back();
    shownText(block.span, blockTexts.back());
  }
  Gtk::Label owner;
  auto context = owner.get_pango_context();
  for (auto _ : state) {
    cmarkParse(text);
    for (const std::string& block : blockTexts) {
      auto layout = Pango::Layout::create(context);
      layout->set_text(block);
      layout->set_width(kWidth * PANGO_SCALE);
      layout->set_wrap(Pango::WRAP_WORD_CHAR);
      int w = 0, h = 0;
      layout->get_pixel_size(w, h);
      benchmark::DoNotOptimize(h);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CmarkParsePlusPangoShaping)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_CmarkParseAlone(benchmark::State& state) {
  const std::string text = benchDocument(static_cast<size_t>(state.range(0)));
  for (auto _ : state) cmarkParse(text);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CmarkParseAlone)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Ours: parse, span model, boxes and the height-for-width layout of every block, then the
// view's teardown. The counters split the time: build (parse, spans, boxes), layout, teardown.
void BM_RenderDocument(benchmark::State& state) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::string text = benchDocument(bytes);
  int variant = 0;
  Gtk::OffscreenWindow window;
  double build = 0, layout = 0, teardown = 0;
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
  };
  for (auto _ : state) {
    state.PauseTiming();
    text = benchDocument(bytes, ++variant);  // a first showing: none of its formulas typeset yet
    state.ResumeTiming();
    auto start = Clock::now();
    auto* view = Gtk::make_managed<MarkdownView>();
    window.add(*view);
    view->setMarkdown(text);
    build += ms(start);
    start = Clock::now();
    int minimum = 0, natural = 0;
    view->get_preferred_height_for_width(kWidth, minimum, natural);
    benchmark::DoNotOptimize(natural);
    layout += ms(start);
    start = Clock::now();
    window.remove();
    delete view;
    teardown += ms(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["build_ms"] = build / n;
  state.counters["layout_ms"] = layout / n;
  state.counters["teardown_ms"] = teardown / n;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RenderDocument)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The parse and span model alone, without widgets.
void BM_ParseAndSpans(benchmark::State& state) {
  const std::string text = benchDocument(static_cast<size_t>(state.range(0)));
  MarkdownGenerator generator;
  MarkdownConfig config;
  for (auto _ : state) benchmark::DoNotOptimize(generator.buildWidgets(text, config));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseAndSpans)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

using bench::threadCpuMs;

// Runs the main loop until nothing is left to do, also what the frame clock has scheduled.
void settle() {
  for (int quiet = 0; quiet < 20;) {
    if (Gtk::Main::events_pending()) {
      Gtk::Main::iteration(false);
      quiet = 0;
    } else {
      g_usleep(1000);
      ++quiet;
    }
  }
}

// One 16-byte chunk of a streamed answer that has grown to `at` bytes, as the chat shows it:
// the message in a scrolled list kept scrolled to its end. Timed: setMarkdown, then the main
// loop until it is idle (layout and drawing of what changed). "stall_ms" is the longest the
// main loop was held at once (setMarkdown, or one dispatch of the loop), in the thread's own
// CPU time (on a busy machine wall time also counts the time the thread did not run).
// "first_ms" is the longest hold of the first piece after the view was shown, the one that
// finds a block's frame, layout and highlighting not yet made for what it adds.
void streamChunks(benchmark::State& state, size_t at, const std::string& answer) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  Gtk::OffscreenWindow window;
  Gtk::ScrolledWindow scroller;
  scroller.set_size_request(kWidth, 600);
  auto* view = Gtk::make_managed<MarkdownView>();
  scroller.add(*view);
  window.add(scroller);
  window.show_all();
  double longest = 0, first = -1;
  auto held = [&](auto&& work) {
    const double start = threadCpuMs();
    work();
    longest = std::max(longest, threadCpuMs() - start);
  };
  auto drain = [&] {
    while (Gtk::Main::events_pending()) held([] { Gtk::Main::iteration(false); });
  };
  auto toEnd = [&] {
    auto adjustment = scroller.get_vadjustment();
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
  };
  auto restart = [&](size_t length) {
    view->setMarkdown(answer.substr(0, length));
    settle();
    toEnd();
    settle();
  };
  size_t length = at;
  restart(length);
  std::string shown;
  for (auto _ : state) {
    if (length + 16 > answer.size()) {
      state.PauseTiming();
      length = at;
      restart(length);
      state.ResumeTiming();
    }
    length += 16;
    state.PauseTiming();
    shown.assign(answer, 0, length);  // the chat hands over the whole answer each time
    state.ResumeTiming();
    if (first < 0) longest = 0;
    held([&] { view->setMarkdown(shown); });
    drain();
    toEnd();
    drain();
    if (first < 0) first = longest;
  }
  state.counters["stall_ms"] = longest;
  state.counters["first_ms"] = first;
}

void BM_StreamChunk(benchmark::State& state) {
  const size_t at = static_cast<size_t>(state.range(0));
  streamChunks(state, at, benchDocument(at + (64 << 10)));
}
BENCHMARK(BM_StreamChunk)->Arg(1 << 10)->Arg(10 << 10)->Arg(100 << 10)->Unit(benchmark::kMicrosecond);

// The same when the answer ends in a long code block that is still streaming.
void BM_StreamChunkInCode(benchmark::State& state) {
  const size_t at = static_cast<size_t>(state.range(0));
  std::string answer = benchDocument(at) + "\n\n```python\n";
  for (int i = 0; answer.size() < at + (64 << 10); ++i)
    answer += "def step_" + std::to_string(i) + "(x):\n    return x * " + std::to_string(i) +
              "  # keep going\n";
  streamChunks(state, at + 4096, answer);
}
BENCHMARK(BM_StreamChunkInCode)->Arg(1 << 10)->Arg(100 << 10)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvelo::markdown
