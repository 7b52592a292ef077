// What long answers cost in the chat's message list, each at two sizes side by side: opening a
// conversation whose answer is one paragraph of thousands of lines (no blank line) or one
// unbroken word, until the main loop is idle, and streaming more of such an answer, piece by
// piece, into the list that shows it. Counters: main_ms, the main loop's CPU time in all;
// hold_ms, its longest single hold (for the streams: of any piece but the first); first_ms,
// the hold of the first piece, which also pays for the first copies of the whole answer
// into memory not touched before (a real answer grows into its memory piece by piece).
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "lib/screens/ai_chat/message_list.h"
#include "markdown_renderer/text_shapes.h"
#include "support/bench_display.h"

namespace corvelo {
namespace {

using markdown::answerWithoutBlankLines;
using markdown::longWord;
using markdown::reportMainLoop;
using markdown::threadCpuMs;
using markdown::wordsOnOneLine;

// A question and its answer in a list 800 by 600, as the chat page shows them.
struct Chat {
  Gtk::OffscreenWindow window;
  MessageList list{MessageList::Actions{}};
  std::string answer;

  Chat() {
    list.set_size_request(800, 600);
    window.add(list);
  }
  ~Chat() { window.remove(); }
  void show(bool streaming) {
    list.setItems(
        this, 2,
        [this, streaming](size_t i) {
          if (i == 0) return MessageList::Item{"user", "You", "Write a long answer", false};
          return MessageList::Item{"assistant", "Bench", answer, streaming};
        },
        streaming);
    list.scrollToEnd();
  }
  // Runs the loop until it is idle; the longest single iteration's CPU time.
  double drain() {
    double longest = 0;
    for (int n = 0; n < 100000 && Gtk::Main::events_pending(); ++n) {
      const double at = threadCpuMs();
      Gtk::Main::iteration(false);
      longest = std::max(longest, threadCpuMs() - at);
    }
    return longest;
  }
};

using Make = std::function<std::string(size_t, int)>;

void openAnswer(benchmark::State& state, const Make& make) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  const size_t size = static_cast<size_t>(state.range(0));
  int variant = 0;
  double total = 0, longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<Chat> chat{std::in_place};
    chat->answer = make(size, ++variant);
    state.ResumeTiming();
    const double start = threadCpuMs();
    chat->show(false);
    longest = std::max(longest, threadCpuMs() - start);
    chat->window.show_all();
    longest = std::max(longest, chat->drain());
    total += threadCpuMs() - start;
    state.PauseTiming();
    chat.reset();
    state.ResumeTiming();
  }
  reportMainLoop(state, total, longest, size);
}

// The answer is shown at `size`; then 50 pieces of 40 bytes arrive (a second of a fast
// stream), each followed by the loop's turns until idle.
void streamAnswer(benchmark::State& state, const Make& make, const Make& pieceOf) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  const size_t size = static_cast<size_t>(state.range(0));
  constexpr int kPieces = 50;
  int variant = 0;
  double perPiece = 0, longest = 0, first = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<Chat> chat{std::in_place};
    chat->answer = make(size, ++variant);
    chat->show(true);
    chat->window.show_all();
    chat->drain();
    state.ResumeTiming();
    const double start = threadCpuMs();
    for (int i = 0; i < kPieces; ++i) {
      const double at = threadCpuMs();
      chat->answer += pieceOf(40, i);
      chat->show(true);
      const double hold = std::max(threadCpuMs() - at, chat->drain());
      if (i == 0)
        first = std::max(first, hold);
      else
        longest = std::max(longest, hold);
    }
    perPiece += (threadCpuMs() - start) / kPieces;
    state.PauseTiming();
    chat.reset();
    state.ResumeTiming();
  }
  state.counters["piece_ms"] = perPiece / static_cast<double>(state.iterations());
  state.counters["hold_ms"] = longest;
  state.counters["first_ms"] = first;
}

void BM_OpenAnswerWithoutBlankLines(benchmark::State& state) {
  openAnswer(state, answerWithoutBlankLines);
}
BENCHMARK(BM_OpenAnswerWithoutBlankLines)
    ->Arg(2 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_OpenLongWord(benchmark::State& state) {
  openAnswer(state, longWord);
}
BENCHMARK(BM_OpenLongWord)
    ->Arg(512 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_StreamIntoAnswerWithoutBlankLines(benchmark::State& state) {
  streamAnswer(state, answerWithoutBlankLines, wordsOnOneLine);
}
BENCHMARK(BM_StreamIntoAnswerWithoutBlankLines)
    ->Arg(2 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A single line of prose that keeps growing, and an unbroken word that does.
void BM_StreamIntoLongLine(benchmark::State& state) {
  streamAnswer(state, wordsOnOneLine, wordsOnOneLine);
}
BENCHMARK(BM_StreamIntoLongLine)
    ->Arg(512 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_StreamIntoLongWord(benchmark::State& state) {
  streamAnswer(state, longWord, longWord);
}
BENCHMARK(BM_StreamIntoLongWord)
    ->Arg(512 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace corvelo
