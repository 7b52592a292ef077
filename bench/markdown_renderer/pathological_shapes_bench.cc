// Shapes of documents whose cost once grew faster than their size, beside prose of the same
// size: formula delimiters that never close (every opener searches for its closer), in the
// preview's parse and span model and in the export to HTML; and tags nested a million deep in
// the export; and lists nested in one line ("1. 1. 1. ...") in the export to plain text.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_documents.h"
#include "lib/markdown_renderer/markdown_config.h"
#include "lib/markdown_renderer/markdown_generator.h"
#include "lib/screens/markdown_editor/gfm_convert.h"

namespace corvelo::markdown {
namespace {

enum Shape { prose, openSquare, openParen, doubleDollar, dollarLines, nestedItems };

std::string repeated(std::string_view piece, size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

std::string textOf(Shape shape, size_t bytes) {
  switch (shape) {
    case prose: return benchDocument(bytes);
    case openSquare: return repeated("\\[", bytes);
    case openParen: return repeated("\\(", bytes);
    case doubleDollar: return repeated("$$", bytes);
    case dollarLines: return repeated("$a ", bytes);
    case nestedItems: return repeated("1. ", bytes);
  }
  return {};
}

void setLabel(benchmark::State& state) {
  static const char* names[] = {"prose", "\\[", "\\(", "$$", "$a", "1."};
  state.SetLabel(names[state.range(0)]);
}

void BM_PreviewParse(benchmark::State& state) {
  const std::string text = textOf(static_cast<Shape>(state.range(0)), state.range(1));
  MarkdownGenerator generator;
  MarkdownConfig config;
  for (auto _ : state) benchmark::DoNotOptimize(generator.buildWidgets(text, config));
  setLabel(state);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_ExportToHtml(benchmark::State& state) {
  const std::string text = textOf(static_cast<Shape>(state.range(0)), state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(markdownToHtml(text));
  setLabel(state);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_ExportToPlainText(benchmark::State& state) {
  const std::string text = textOf(static_cast<Shape>(state.range(0)), state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(markdownToPlainText(text));
  setLabel(state);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void shapesAndSizes(benchmark::internal::Benchmark* b) {
  for (int shape = prose; shape <= nestedItems; ++shape)
    for (int bytes : {64 << 10, 128 << 10}) b->Args({shape, bytes});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PreviewParse)->Apply(shapesAndSizes);
BENCHMARK(BM_ExportToHtml)->Apply(shapesAndSizes);
BENCHMARK(BM_ExportToPlainText)->Apply(shapesAndSizes);

// `<tag>` n times, a word, `</tag>` n times.
void BM_ExportNestedTags(benchmark::State& state, std::string tag) {
  const auto depth = static_cast<size_t>(state.range(0));
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "<" + tag + ">";
  text += "deep";
  for (size_t i = 0; i < depth; ++i) text += "</" + tag + ">";
  for (auto _ : state) benchmark::DoNotOptimize(markdownToHtml(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK_CAPTURE(BM_ExportNestedTags, div, "div")
    ->Arg(250000)->Arg(500000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_ExportNestedTags, rt, "rt")
    ->Arg(250000)->Arg(500000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace corvelo::markdown
