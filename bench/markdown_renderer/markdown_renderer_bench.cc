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

namespace corvelo::markdown {
namespace {

constexpr int kWidth = 800;

bool haveDisplay() {
  static const bool ok = [] {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    Gtk::Main::init_gtkmm_internals();
    return true;
  }();
  return ok;
}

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

// The reference: cmark-gfm's parse, then Pango shaping every block's text at the width.
void BM_CmarkParsePlusPangoShaping(benchmark::State& state) {
  if (!haveDisplay()) return state.SkipWithError("no display");
  const std::string text = benchDocument(static_cast<size_t>(state.range(0)));
  std::vector<std::string> blockTexts;
  for (const auto& block : MarkdownGenerator().buildWidgets(text, MarkdownConfig()))
    blockTexts.push_back(block.span.plainText());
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

// Ours: parse, span model, widgets and the height-for-width layout of every block.
void BM_RenderDocument(benchmark::State& state) {
  if (!haveDisplay()) return state.SkipWithError("no display");
  const std::string text = benchDocument(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    Gtk::OffscreenWindow window;
    auto* view = Gtk::make_managed<MarkdownView>();
    window.add(*view);
    view->setMarkdown(text);
    int minimum = 0, natural = 0;
    view->get_preferred_height_for_width(kWidth, minimum, natural);
    benchmark::DoNotOptimize(natural);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RenderDocument)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(3);

// The parse and span model alone, without widgets.
void BM_ParseAndSpans(benchmark::State& state) {
  const std::string text = benchDocument(static_cast<size_t>(state.range(0)));
  MarkdownGenerator generator;
  MarkdownConfig config;
  for (auto _ : state) benchmark::DoNotOptimize(generator.buildWidgets(text, config));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseAndSpans)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// One 16-byte chunk of a streamed answer that has grown to range(0) bytes: setMarkdown and
// the layout of what changed. "max_ms" is the longest single chunk seen: a stall of the loop.
void BM_StreamChunk(benchmark::State& state) {
  if (!haveDisplay()) return state.SkipWithError("no display");
  const size_t at = static_cast<size_t>(state.range(0));
  const std::string answer = benchDocument(at + (64 << 10));
  // As in the chat: the message inside a scrolled list, so only what is in view is drawn.
  Gtk::OffscreenWindow window;
  Gtk::ScrolledWindow scroller;
  scroller.set_size_request(kWidth, 600);
  auto* view = Gtk::make_managed<MarkdownView>();
  scroller.add(*view);
  window.add(scroller);
  window.show_all();
  size_t length = at;
  view->setMarkdown(answer.substr(0, length));
  double longest = 0;
  for (auto _ : state) {
    if (length + 16 > answer.size()) {
      state.PauseTiming();
      length = at;
      view->setMarkdown(answer.substr(0, length));
      state.ResumeTiming();
    }
    length += 16;
    const auto start = std::chrono::steady_clock::now();
    view->setMarkdown(answer.substr(0, length));
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
    longest = std::max(longest, std::chrono::duration<double, std::milli>(
                                    std::chrono::steady_clock::now() - start).count());
  }
  state.counters["max_ms"] = longest;
}
BENCHMARK(BM_StreamChunk)->Arg(1 << 10)->Arg(10 << 10)->Arg(100 << 10)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvelo::markdown
