// The AI settings dialog with custom models stored: its opening (made, shown, both lists and
// every flag read, the rows of the first tab built, laid out and drawn), and the custom tab's
// first view and its last row (the rows beyond the first view come in idle batches).
// Run under a display: xvfb-run -a build/bench/dialogs/ai_settings/ai_settings_bench
#include <benchmark/benchmark.h>
#include <gtkmm.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "lib/core/async/run_until_done.h"
#include "lib/dialogs/ai_settings/ai_models_page_view.h"
#include "lib/dialogs/ai_settings/ai_settings_dialog.h"
#include "lib/models/ai_model.h"
#include "lib/ui/control_names.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/settings_store.h"

namespace corvelo {
namespace {

void drain() {
  while (Glib::MainContext::get_default()->iteration(false)) {
  }
}

// A fresh settings file holding count custom models, a third of them switched off.
void storeCustomModels(int count) {
  char folder[] = "/tmp/corvelo-bench-XXXXXX";
  std::filesystem::path dir = mkdtemp(folder);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  SettingsStore::useFileForTesting(dir / "settings.json");
  std::vector<AIModel> models;
  for (int i = 0; i < count; ++i) {
    AIModel model;
    model.id = "custom_" + std::to_string(1700000000000 + i);
    model.productName = "Custom model " + std::to_string(i);
    model.modelId = "provider/model-" + std::to_string(i);
    model.baseUrl = "https://api.example.com/v1";
    model.publisher = "Custom";
    model.apiKey = "sk-" + std::to_string(i);
    models.push_back(model);
    if (i % 3 == 0) runUntilDone(AppSetting::setUserBoolConfig(model.id, false));
  }
  runUntilDone(AppSetting::setUserStringConfig(AIModel::kCustomModelsKey, encodeStoredModels(models)));
}

struct Display {
  bool ok = gtk_init_check(nullptr, nullptr);
  std::unique_ptr<Gtk::Window> window;
  Display() {
    if (!ok) return;
    Gtk::Main::init_gtkmm_internals();
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(988, 788);
    window->show_all();
    drain();
  }
};

std::unique_ptr<AichatSettingDialog> openDialog(Gtk::Window& parent) {
  auto dialog = std::make_unique<AichatSettingDialog>(parent, AichatSettingDialog::modelsEntry);
  dialog->show_all();
  auto* page = dynamic_cast<AIModelsPageView*>(dialog->page());
  runLoopUntil([&] { return page->state().loaded(); });
  drain();
  dialog->get_window()->process_updates(true);  // laid out and drawn
  return dialog;
}

void BM_OpenWithCustomModels(benchmark::State& state) {
  Display display;
  if (!display.ok) return state.SkipWithError("no display");
  storeCustomModels(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto dialog = openDialog(*display.window);
    state.PauseTiming();
    dialog.reset();
    drain();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenWithCustomModels)->Arg(0)->Arg(200)->Unit(benchmark::kMillisecond);

// arg 0: until the custom tab's first view is drawn; arg 1: until its last row exists.
void BM_CustomTabWith200(benchmark::State& state) {
  Display display;
  if (!display.ok) return state.SkipWithError("no display");
  storeCustomModels(200);
  const bool whole = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    auto dialog = openDialog(*display.window);
    auto* tabs = ui::findControl<Gtk::Notebook>(*dialog, "aisettings.models.tabs");
    auto* list = ui::findControl<Gtk::ListBox>(*dialog, "aisettings.models.custom_list");
    state.ResumeTiming();
    tabs->set_current_page(1);
    auto* first = ui::findControl<Gtk::Widget>(*dialog, "aisettings.models.custom.0");
    runLoopUntil([&] { return first->get_mapped() && first->get_allocated_height() > 1; });
    dialog->get_window()->process_updates(true);
    if (whole) {
      runLoopUntil([&] { return list->get_row_at_index(199) != nullptr; });
      drain();
      dialog->get_window()->process_updates(true);
    }
    state.PauseTiming();
    dialog.reset();
    drain();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CustomTabWith200)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvelo
