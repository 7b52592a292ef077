// What drawing costs for text of awkward shapes, each at two sizes side by side (doubling the
// size should at most double the time, give or take): one unbroken word, a paragraph of many
// links, deeply nested HTML shown as text, a long answer without blank lines, and plain prose
// as the yardstick. Timed as a first showing: setMarkdown, then the main loop until it is idle
// (parse, boxes, layout and drawing), in the thread's own CPU time.
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <algorithm>
#include <functional>
#include <string>

#include "lib/markdown_renderer/markdown_view.h"
#include "markdown_renderer/text_shapes.h"
#include "support/bench_display.h"

namespace corvelo::markdown {
namespace {

constexpr int kWidth = 800;

// Shows the text from scratch `kWidth` wide in a view 600 high that scrolls up and down, as
// the chat does (kept scrolled to its end when `toEnd`). Texts up to 64 KB are laid out
// whole, longer ones near the view. Counters: main_ms, the main loop's CPU time in all;
// hold_ms, its longest single hold.
void showText(benchmark::State& state, const std::function<std::string(size_t, int)>& make,
              bool toEnd = false) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  const size_t size = static_cast<size_t>(state.range(0));
  int variant = 0;
  double total = 0, longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string text = make(size, ++variant);
    Gtk::OffscreenWindow window;
    Gtk::ScrolledWindow scroller;
    scroller.set_size_request(kWidth, 600);
    scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    auto* view = Gtk::make_managed<MarkdownView>();
    scroller.add(*view);
    window.add(scroller);
    state.ResumeTiming();
    double start = threadCpuMs();
    view->setMarkdown(text);
    longest = std::max(longest, threadCpuMs() - start);
    window.show_all();
    auto drain = [&] {
      for (int n = 0; n < 100000 && Gtk::Main::events_pending(); ++n) {
        const double at = threadCpuMs();
        Gtk::Main::iteration(false);
        longest = std::max(longest, threadCpuMs() - at);
      }
    };
    drain();
    if (toEnd) {
      auto adjustment = scroller.get_vadjustment();
      adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
      drain();
    }
    total += threadCpuMs() - start;
    state.PauseTiming();
    window.remove();
    state.ResumeTiming();
  }
  reportMainLoop(state, total, longest, make(size, 0).size());
}

void BM_PlainProse(benchmark::State& state) {
  showText(state, prose);
}
BENCHMARK(BM_PlainProse)->Arg(20 << 10)->Arg(40 << 10)->Unit(benchmark::kMillisecond);

void BM_LongWord(benchmark::State& state) {
  showText(state, longWord);
}
BENCHMARK(BM_LongWord)->Arg(20000)->Arg(40000)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_LinkRun(benchmark::State& state) {
  showText(state, linkRun);
}
BENCHMARK(BM_LinkRun)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_NestedDivs(benchmark::State& state) {
  showText(state, nestedDivs);
}
BENCHMARK(BM_NestedDivs)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// As the chat opens a conversation whose answer has no blank line.
void BM_LongAnswerInChat(benchmark::State& state) {
  showText(state, answerWithoutBlankLines, true);
}
BENCHMARK(BM_LongAnswerInChat)->Arg(2 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvelo::markdown
