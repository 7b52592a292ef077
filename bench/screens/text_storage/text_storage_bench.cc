// Opening the text storage page with a 100 x 10 grid whose boxes all hold text: from making
// the page until its first frame is drawn with the grid's boxes in it. The boxes' buttons are
// added after that frame; the time until the last of them is there is a counter.
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <chrono>

#include "fixtures/temp_dir.h"
#include "lib/core/async/pending_work.h"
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

void BM_OpenFull100x10Grid(benchmark::State& state) {
  if (!gtk_init_check(nullptr, nullptr)) return state.SkipWithError("no display");
  Gtk::Main::init_gtkmm_internals();
  testing::TempDir dir;
  SettingsStore::useFileForTesting(dir / "settings.json");
  DatabaseService service{DatabaseEnvironment{
      [&dir]() -> Task<std::string> { co_return dir.path().string(); },
      [](std::string, std::string) -> Task<bool> { co_return true; }}};
  DocumentStore store{service};
  waitFor(AppSetting::setUserIntConfig("txt_row_count", 100));
  waitFor(AppSetting::setUserIntConfig("txt_col_count", 10));
  waitFor(store.run<void>([](DocumentStore::Tables& tables) {
    const std::string id = tables.getTxtFolders().front()["id"].get<std::string>();
    for (int position = 0; position < 1000; ++position)
      tables.saveTxtItem(id, position, "Box " + std::to_string(position + 1) + ": " + std::string(200, 't'));
  }));
  MemoryClipboard clipboard;
  Gtk::Window window;
  window.set_default_size(988, 788);
  window.show_all();
  drain();
  size_t rows = 0;
  double completeMs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto* page = Gtk::make_managed<TextStoragePage>(store, clipboard);
    window.add(*page);
    page->show_all();
    // The first frame drawn once the grid has built its boxes.
    bool drawn = false;
    auto frame = window.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
          if (page->grid() && page->grid()->builtRows() > 0) drawn = true;
          return false;
        },
        true);
    const auto limit = start + std::chrono::seconds(30);
    while (!drawn && std::chrono::steady_clock::now() < limit)
      Glib::MainContext::get_default()->iteration(true);
    frame.disconnect();
    state.PauseTiming();
    TextBoxCell* last = nullptr;
    while (std::chrono::steady_clock::now() < limit) {
      last = page->grid()->cellAt(page->grid()->state().columns() * static_cast<int>(page->grid()->builtRows()) - 1);
      if (last && last->hasButtons()) break;
      Glib::MainContext::get_default()->iteration(true);
    }
    completeMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    rows = page->grid()->builtRows();
    window.remove();
    delete page;
    drain();
    state.ResumeTiming();
  }
  state.counters["ms_until_buttons"] = completeMs / static_cast<double>(state.iterations());
  state.counters["rows_built"] = static_cast<double>(rows);
  SettingsStore::useFileForTesting({});
}
BENCHMARK(BM_OpenFull100x10Grid)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace corvelo
