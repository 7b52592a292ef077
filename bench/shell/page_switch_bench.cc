// The home page's page switch: the shown body disposed and the next one created and drawn.
// Run under a display: xvfb-run -a build/bench/shell/page_switch_bench
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <vector>

#include "lib/screens/home/home_page_bodies.h"
#include "lib/screens/home/home_page_view.h"

namespace corvelo {
namespace {

void drain() {
  while (Glib::MainContext::get_default()->iteration(false)) {
  }
}

void BM_SwitchPage(benchmark::State& state) {
  if (!gtk_init_check(nullptr, nullptr)) return state.SkipWithError("no display");
  Gtk::Main::init_gtkmm_internals();
  std::vector<int> pages;
  for (int i = 0; i < homePageCount; ++i)
    if (homePageBodyFactory(i)) pages.push_back(i);
  if (pages.size() < 2) return state.SkipWithError("fewer than two pages have landed");

  HomePageServices services;
  services.startBackground = [] {};
  services.stopBackground = [] {};
  services.backgroundInitialized = [] { return true; };
  services.logEvent = [](const std::string&, std::optional<nlohmann::json>) {};
  Gtk::Window window;
  window.set_default_size(988, 788);
  auto* home = Gtk::make_managed<HomePageView>(services);
  window.add(*home);
  window.show_all();
  drain();
  size_t next = 0;
  for (auto _ : state) {
    home->page().clickToSwitchPage(pages[next++ % pages.size()]);
    drain();
    window.get_window()->process_updates(true);  // laid out and drawn
  }
}
BENCHMARK(BM_SwitchPage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvelo
