#pragma once
// The markdown editor's page in a window of the usual size, on a notebook store in a temporary
// folder, for the benchmarks of the editor.

#include <gtkmm.h>

#include <chrono>
#include <string>

#include "fixtures/temp_dir.h"
#include "lib/core/async/pending_work.h"
#include "lib/screens/markdown_editor/markdown_editor_page.h"
#include "lib/utils/settings_store.h"

namespace corvelo::bench {

// Runs the main loop until the store's queue is empty.
inline void waitForStore(DocumentStore& store) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((store.outstanding() > 0 || PendingWork::count() > 0) && std::chrono::steady_clock::now() < limit)
    Glib::MainContext::get_default()->iteration(true);
}

struct BenchEditor {
  testing::TempDir dir;
  DatabaseService service{DatabaseEnvironment{
      [this]() -> Task<std::string> { co_return dir.path().string(); },
      [](std::string, std::string) -> Task<bool> { co_return true; }}};
  DocumentStore store{service};
  MemoryClipboard clipboard;
  Gtk::Window window;
  MarkdownEditor* page = nullptr;

  BenchEditor() {
    SettingsStore::useFileForTesting(dir / "settings.json");
    window.set_default_size(988, 788);
    page = Gtk::make_managed<MarkdownEditor>("MDNew", store, clipboard);
    window.add(*page);
    window.show_all();
    waitForStore(store);
  }
  ~BenchEditor() { SettingsStore::useFileForTesting({}); }
};

}  // namespace corvelo::bench
