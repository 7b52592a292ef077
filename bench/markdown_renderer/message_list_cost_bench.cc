// What long answers cost in the chat's message list, each at two sizes side by side: opening a
// conversation whose answer is one paragraph of thousands of lines (no blank line) or one
// unbroken word, until the main loop is idle, and streaming more of such an answer, piece by
// piece, into the list that shows it. Counters: main_ms, the main loop's CPU time in all;
// hold_ms, its longest single hold (for the streams: of any piece but the first); first_ms,
// the hold of the first piece, which also pays for the first copies of the whole answer
// into memory not touched before (a real answer grows into its memory piece by piece);
// ink, the share of the list's pixels drawn darker than the page once it is idle (0: blank).
// Then answers of five shapes that grow from nothing to 4 MB, piece by piece, as they stream.
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "lib/screens/ai_chat/message_list.h"
#include "markdown_renderer/text_shapes.h"
#include "support/bench_display.h"

namespace corvelo {
namespace {

using markdown::answerWithoutBlankLines;
using markdown::bulletList;
using markdown::chineseParagraph;
using markdown::longWord;
using markdown::numberedLines;
using markdown::plainLines;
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
        "bench", 2,
        [this, streaming](size_t i) {
          if (i == 0) return MessageList::Item{"user", "You", "Write a long answer", false};
          return MessageList::Item{"assistant", "Bench", answer, streaming};
        },
        streaming);
    list.scrollToEnd();
  }
  // The share of the list's pixels that are darker than its background, as the window shows
  // them once its frame clock has had a few frames to paint (its pace is its own: right after
  // the loop ran idle it may not have painted what changed).
  double ink() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < until)
      if (!Gtk::Main::iteration(false)) g_usleep(1000);
    auto pixbuf = window.get_pixbuf();
    if (!pixbuf) return 0;
    const int w = pixbuf->get_width(), h = pixbuf->get_height(), n = pixbuf->get_n_channels();
    const guint8* pixels = pixbuf->get_pixels();
    size_t dark = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const guint8* p = pixels + y * pixbuf->get_rowstride() + x * n;
        dark += (p[0] + p[1] + p[2]) < 3 * 160 ? 1 : 0;
      }
    return static_cast<double>(dark) / (static_cast<double>(w) * h);
  }
  // What a frame does once the loop is idle: lays the window out and paints all of it. (An
  // offscreen window's frame clock paints at its own pace, so a loop run until idle may not
  // have drawn what it changed; the frame is then due, and its work counts too.)
  double frame() {
    const double at = threadCpuMs();
    gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, window.get_allocated_width(),
                                               window.get_allocated_height());
    auto cr = Cairo::Context::create(surface);
    gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
    return threadCpuMs() - at;
  }
  // Runs the loop until it is idle, then a frame, until that leaves nothing to do; the longest
  // single iteration's CPU time (the frame being one).
  double drain() {
    double longest = 0;
    for (int round = 0; round < 100; ++round) {
      for (int n = 0; n < 100000 && Gtk::Main::events_pending(); ++n) {
        const double at = threadCpuMs();
        Gtk::Main::iteration(false);
        longest = std::max(longest, threadCpuMs() - at);
      }
      longest = std::max(longest, frame());
      if (!Gtk::Main::events_pending()) break;
    }
    return longest;
  }
};

using Make = std::function<std::string(size_t, int)>;

void openAnswer(benchmark::State& state, const Make& make) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  const size_t size = static_cast<size_t>(state.range(0));
  int variant = 0;
  double total = 0, longest = 0, ink = 1;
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
    ink = std::min(ink, chat->ink());
    chat.reset();
    state.ResumeTiming();
  }
  reportMainLoop(state, total, longest, size);
  state.counters["ink"] = ink;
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

void BM_OpenHugeAnswer(benchmark::State& state) {
  openAnswer(state, plainLines);
}
BENCHMARK(BM_OpenHugeAnswer)
    ->Arg(4 << 20)
    ->Arg(20 << 20)
    ->Arg(92 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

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

// An answer that grows from nothing to state.range(0) bytes in pieces of 1 KB, each followed by
// the loop's turns until idle. Counters: hold_ms, the longest hold of a piece (its own work
// and the turns after it); holds_over_16ms; piece_ms_q1 to piece_ms_q4, the mean CPU time of
// a piece in each quarter of the growth (the same in all four when a piece costs the same
// however long the answer has grown); reached_mb, how far it grew within the time allowed.
void growAnswer(benchmark::State& state, const Make& make) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  const size_t size = static_cast<size_t>(state.range(0));
  constexpr size_t kPiece = 1024;
  constexpr double kAllowedMs = 120'000;
  int variant = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string full = make(size, ++variant);
    std::optional<Chat> chat{std::in_place};
    chat->show(true);
    chat->window.show_all();
    chat->drain();
    state.ResumeTiming();
    double longest = 0, quarterMs[4] = {0, 0, 0, 0};
    int quarterPieces[4] = {0, 0, 0, 0}, over16 = 0;
    const auto began = std::chrono::steady_clock::now();
    size_t at = 0;
    while (at < full.size()) {
      size_t end = std::min(full.size(), at + kPiece);
      while (end < full.size() && (static_cast<unsigned char>(full[end]) & 0xC0) == 0x80) ++end;
      // The answer's own growth is the caller's (its string moves to a new buffer now and
      // then): what counts starts when the list is told.
      chat->answer.append(full, at, end - at);
      const double start = threadCpuMs();
      chat->show(true);
      const double own = threadCpuMs() - start;
      const double hold = std::max(own, chat->drain());
      const int quarter = static_cast<int>(std::min<size_t>(3, at * 4 / full.size()));
      quarterMs[quarter] += threadCpuMs() - start;
      ++quarterPieces[quarter];
      longest = std::max(longest, hold);
      over16 += hold > 16 ? 1 : 0;
      at = end;
      if (std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
              .count() > kAllowedMs)
        break;
    }
    state.counters["hold_ms"] = longest;
    state.counters["holds_over_16ms"] = over16;
    for (int q = 0; q < 4; ++q)
      state.counters["piece_ms_q" + std::to_string(q + 1)] =
          quarterPieces[q] ? quarterMs[q] / quarterPieces[q] : -1;
    state.counters["reached_mb"] = static_cast<double>(at) / (1 << 20);
    state.PauseTiming();
    chat.reset();
    state.ResumeTiming();
  }
}

void BM_GrowPlainLines(benchmark::State& state) {
  growAnswer(state, plainLines);
}
void BM_GrowNumberedLines(benchmark::State& state) {
  growAnswer(state, numberedLines);
}
void BM_GrowChineseParagraph(benchmark::State& state) {
  growAnswer(state, chineseParagraph);
}
void BM_GrowBulletList(benchmark::State& state) {
  growAnswer(state, bulletList);
}
void BM_GrowOneWord(benchmark::State& state) {
  growAnswer(state, longWord);
}
BENCHMARK(BM_GrowPlainLines)->Arg(4 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GrowNumberedLines)->Arg(4 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GrowChineseParagraph)->Arg(4 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GrowBulletList)->Arg(4 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GrowOneWord)->Arg(4 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace corvelo
