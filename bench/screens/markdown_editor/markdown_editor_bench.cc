// Typing into a 1 MB document: what one keystroke costs the main thread (the field's own
// work, the page's autosave restart, layout and drawing), and what the autosave costs it when
// it fires (the text read and handed to the store's thread, which writes it).
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <chrono>

#include "screens/markdown_editor/bench_editor.h"

namespace corvelo {
namespace {

void drain() {
  while (Glib::MainContext::get_default()->iteration(false)) {
  }
}

std::string megabyteDocument() {
  std::string text;
  const std::string paragraph =
      "Some **markdown** text with a [link](https://example.com) and `code`, long enough to wrap "
      "over a line or two of the field when it is shown at the usual width of the editor.\n\n";
  while (text.size() < 1024 * 1024) text += paragraph;
  return text;
}

// The page with a 1 MB document typed in and saved.
struct Editor : bench::BenchEditor {
  Editor() {
    page->field().get_buffer()->set_text(megabyteDocument());
    spawn(page->state().saveCurrentMarkdown());
    bench::waitForStore(store);
    drain();
  }
};

void BM_KeystrokeIn1MbDocument(benchmark::State& state) {
  if (!gtk_init_check(nullptr, nullptr)) return state.SkipWithError("no display");
  Gtk::Main::init_gtkmm_internals();
  Editor editor;
  auto buffer = editor.page->field().get_buffer();
  buffer->place_cursor(buffer->get_iter_at_offset(buffer->get_char_count() / 2));
  editor.page->field().grab_focus();
  for (auto _ : state) {
    buffer->insert_at_cursor("a");
    drain();
    editor.window.get_window()->process_updates(true);  // laid out and drawn
  }
  state.counters["document_bytes"] = static_cast<double>(buffer->get_text().bytes());
}
BENCHMARK(BM_KeystrokeIn1MbDocument)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_AutosaveOf1MbDocument(benchmark::State& state) {
  if (!gtk_init_check(nullptr, nullptr)) return state.SkipWithError("no display");
  Gtk::Main::init_gtkmm_internals();
  Editor editor;
  auto buffer = editor.page->field().get_buffer();
  double storeSeconds = 0;
  for (auto _ : state) {
    buffer->insert_at_cursor("a");
    // What runs on the main thread when the timer fires: the text handed to the store.
    editor.page->state().flush();
    state.PauseTiming();
    const auto start = std::chrono::steady_clock::now();
    bench::waitForStore(editor.store);
    storeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.ResumeTiming();
  }
  state.counters["store_ms_per_save"] = 1000.0 * storeSeconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AutosaveOf1MbDocument)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
}  // namespace corvelo
