#pragma once
// View tests of the documents pages: the test display, the translations of the build's data
// folder, a window with the snackbar host, and a real notebook in a temporary folder. A page
// is mounted in the window and dropped again as the home page drops a page it leaves.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lib/ui/snackbar.h"
#include "lib/utils/settings_store.h"
#include "screens/markdown_editor/temp_notebook.h"
#include "ui/app_texts.h"
#include "ui/gtk_test_base.h"

namespace corvelo::testing {

// Texts written by other programs, other versions or damaged files, which a text field refuses
// as they are, and how the field shows them.
struct RefusedText {
  const char* what;
  std::string stored;
  std::string shown;
};
inline std::vector<RefusedText> refusedTexts() {
  using namespace std::string_literals;
  return {
      {"a NUL byte", "before\0after"s, "before\xEF\xBF\xBD" "after"},
      {"a byte that starts no character", "caf\xFF!"s, "caf\xEF\xBF\xBD!"},
      {"a character cut short at the end", "end \xE2\x82"s, "end \xEF\xBF\xBD"},
      {"a lone continuation byte in a heading", "# T\x80itle\n\nbody"s, "# T\xEF\xBF\xBDitle\n\nbody"},
  };
}

// The contents of the files in a folder, in the folder's order.
inline std::vector<std::string> filesIn(const std::filesystem::path& folder) {
  std::vector<std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return contents;
}

class DocumentsViewTest : public GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped()) return;
    SettingsStore::useFileForTesting(notebook.dir / "settings.json");
    texts = std::make_unique<AppTexts>();
    window = std::make_unique<Gtk::Window>();
    host = std::make_unique<ui::SnackbarHost>();
    window->add(*host);
    window->set_default_size(1000, 700);
    window->show_all();
  }
  void TearDown() override {
    if (!window) return;
    unmount();
    texts.reset();
    runUntilDone(runUntilDone(SettingsStore::shared())->flush());
    SettingsStore::useFileForTesting({});
    host.reset();
    window.reset();
  }

  template <typename Page>
  Page& mount(Page* page) {
    mounted = page;
    host->add(*page);
    page->show_all();
    return *page;
  }
  void unmount() {
    if (!mounted) return;
    host->remove();
    delete mounted;
    mounted = nullptr;
    notebook.settle();
  }

  VirtualTime time;
  TempNotebook notebook;
  MemoryClipboard clipboard;
  std::unique_ptr<AppTexts> texts;
  // Made once the display is open.
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<ui::SnackbarHost> host;
  Gtk::Widget* mounted = nullptr;
};

}  // namespace corvelo::testing
