#pragma once
// Texts of awkward shapes for the cost benchmarks, and the clock they are timed by. `variant`
// makes each text new (nothing measured before is reused).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "support/loop_stall_meter.h"

namespace corvelo::markdown {

using bench::threadCpuMs;
// The main loop's CPU time per run (`totalMs` over all runs) and its longest single hold, as
// the counters main_ms and hold_ms, and the rate of the `bytes` each run shows.
void reportMainLoop(benchmark::State& state, double totalMs, double longestMs, size_t bytes);

std::string longWord(size_t chars, int variant);
std::string linkRun(size_t links, int variant);
// On one line, so one unbroken run of tags.
std::string nestedDivs(size_t depth, int variant);
// Sentences in paragraphs of about 600 bytes.
std::string prose(size_t bytes, int variant);
// One paragraph: lines of about 1 KB, no blank line between them.
std::string answerWithoutBlankLines(size_t bytes, int variant);
// Words on one line; as a piece of a stream, the words that continue it.
std::string wordsOnOneLine(size_t bytes, int variant);
// Short lines of words, no blank line between them.
std::string plainLines(size_t bytes, int variant);
// Lines that start with a number, as a log or a table of years: "1999 and so on".
std::string numberedLines(size_t bytes, int variant);
// One paragraph of Chinese without a line break.
std::string chineseParagraph(size_t bytes, int variant);
// A bullet list of one-line items.
std::string bulletList(size_t bytes, int variant);

}  // namespace corvelo::markdown
