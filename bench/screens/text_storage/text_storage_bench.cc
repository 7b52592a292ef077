// Opening the text storage page with a 100 x 10 grid whose boxes all hold text: from making
// the page until its first frame is drawn with the grid's boxes in it. The boxes' buttons are
// added after that frame; the time until the last of them is there is a counter.
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <chrono>
#include <functional>

#include "fixtures/temp_dir.h"
#include "lib/core/async/pending_work.h"
#include "lib/screens/text_storage/text_box_cell.h"
#include "lib/screens/text_storage/text_storage_page.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/settings_store.h"

namespace corvelo {
namespace {

void drain() {
  while (Glib::MainContext::get_default()->iteration(false)) {
  }
}

template <typename T>
T waitFor(Task<T> task) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!task.done() && std::chrono::steady_clock::now() < limit)
    Glib::MainContext::get_default()->iteration(true);
  return task.result();
}

// The text storage page on a notebook in a temporary folder, in a window of the usual size.
struct PageBench {
  testing::TempDir dir;
  DatabaseService service{
      DatabaseEnvironment{[this]() -> Task<std::string> { co_return dir.path().string(); },
                          [](std::string, std::string) -> Task<bool> { co_return true; }}};
  DocumentStore store{service};
  MemoryClipboard clipboard;
  Gtk::Window window;

  explicit PageBench(int rows, int columns) {
    SettingsStore::useFileForTesting(dir / "settings.json");
    waitFor(AppSetting::setUserIntConfig("txt_row_count", rows));
    waitFor(AppSetting::setUserIntConfig("txt_col_count", columns));
    window.set_default_size(988, 788);
    window.show_all();
    drain();
  }
  ~PageBench() { SettingsStore::useFileForTesting({}); }

  void fill(const std::function<std::string(int position)>& text, int boxes) {
    waitFor(store.run<void>([&](DocumentStore::Tables& tables) {
      const std::string id = tables.getTxtFolders().front()["id"].get<std::string>();
      for (int position = 0; position < boxes; ++position)
        tables.saveTxtItem(id, position, text(position));
    }));
  }

  // Makes the page and runs the loop until the first frame with the grid's boxes is drawn.
  TextStoragePage* show() {
    auto* page = Gtk::make_managed<TextStoragePage>(store, clipboard);
    window.add(*page);
    page->show_all();
    bool drawn = false;
    auto frame = window.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
          if (page->grid() && page->grid()->builtRows() > 0) drawn = true;
          return false;
        },
        true);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!drawn && std::chrono::steady_clock::now() < limit)
      Glib::MainContext::get_default()->iteration(true);
    frame.disconnect();
    return page;
  }
  void close(TextStoragePage* page) {
    window.remove();
    delete page;
    drain();
  }
};

void BM_OpenFull100x10Grid(benchmark::State& state) {
  if (!gtk_init_check(nullptr, nullptr)) return state.SkipWithError("no display");
  Gtk::Main::init_gtkmm_internals();
  PageBench bench(100, 10);
  bench.fill(
      [](int position) {
        return "Box " + std::to_string(position + 1) + ": " + std::string(200, 't');
      },
      1000);
  size_t rows = 0;
  double completeMs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TextStoragePage* page = bench.show();
    state.PauseTiming();
    const auto limit = start + std::chrono::seconds(30);
    TextBoxCell* last = nullptr;
    while (std::chrono::steady_clock::now() < limit) {
      last = page->grid()->cellAt(page->grid()->state().columns() * static_cast<int>(page->grid()->builtRows()) - 1);
      if (last && last->hasButtons()) break;
      Glib::MainContext::get_default()->iteration(true);
    }
    completeMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    rows = page->grid()->builtRows();
    bench.close(page);
    state.ResumeTiming();
  }
  state.counters["ms_until_buttons"] = completeMs / static_cast<double>(state.iterations());
  state.counters["rows_built"] = static_cast<double>(rows);
}
BENCHMARK(BM_OpenFull100x10Grid)->Unit(benchmark::kMillisecond)->Iterations(20);

// A box holding a pasted log of 834 KB (2,600 lines) measured for the grid, as each time the
// page is shown: measure_ms, making the box and asking its height at its size.
void BM_MeasureABoxWithALargeText(benchmark::State& state) {
  if (!gtk_init_check(nullptr, nullptr)) return state.SkipWithError("no display");
  Gtk::Main::init_gtkmm_internals();
  std::string log;
  for (int line = 0; log.size() < 834 * 1024; ++line)
    log += "2026-12-17 22:41:" + std::to_string(line % 60) + " worker " + std::to_string(line) +
           " " + std::string(290, 'x') + "\n";
  TextBoxCell::Actions actions;
  Gtk::Window window;
  window.show_all();
  drain();
  double longest = 0;
  int height = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto* cell = Gtk::make_managed<TextBoxCell>(0, log, actions);
    cell->setSize(220);
    window.add(*cell);
    int natural = 0;
    cell->get_preferred_height_for_width(220, height, natural);
    longest = std::max(
        longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    state.PauseTiming();
    window.remove();
    delete cell;
    drain();
    state.ResumeTiming();
  }
  state.counters["measure_ms"] = longest;
  state.counters["height_px"] = height;
}
BENCHMARK(BM_MeasureABoxWithALargeText)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace corvelo
