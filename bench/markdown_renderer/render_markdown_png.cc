// Renders a markdown file off-screen at a width and in a theme, writes the picture as PNG and
// prints how long parsing, building and laying out took.
#include <gtkmm.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "lib/controllers/gtk_theme_applier.h"
#include "lib/controllers/theme_data.h"
#include "lib/markdown_renderer/markdown_view.h"

// Exits with 2 on wrong usage, 1 when no display opens or nothing is drawn, and 0 after the PNG is
// written.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: render_markdown_png <in.md> <out.png> [width] [light|dark]\n";
    return 2;
  }
  // Width defaults to 800 pixels; any fourth argument other than exactly "dark" gives the light
  // theme.
  const int width = argc > 3 ? std::atoi(argv[3]) : 800;
  const bool dark = argc > 4 && std::string(argv[4]) == "dark";
  // gtk_init_check returns false rather than aborting when no display can be opened, so the tool
  // can say so.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "no display\n";
    return 1;
  }
  // No Gtk::Main object is created, so gtkmm's wrappers are set up here after the plain GTK init.
  Gtk::Main::init_gtkmm_internals();
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();

  corvelo::GtkThemeApplier theme;
  const auto mode = dark ? corvelo::ThemeMode::dark : corvelo::ThemeMode::light;
  theme.changeThemeMode(mode);
  theme.changeTheme(corvelo::ThemeData::of(*corvelo::findColorScheme("blueM3"), mode));

  Gtk::OffscreenWindow window;
  // A height of -1 leaves the height unset, so it follows what the view itself requests.
  window.set_size_request(width, -1);
  auto* view = Gtk::make_managed<corvelo::markdown::MarkdownView>(
      corvelo::markdown::MarkdownView::Options{.padding = corvelo::markdown::Insets::all(16)});
  window.add(*view);

  // The timed span covers setMarkdown, showing the window and the loop turns until no event is
  // pending; the wait for images below is not in it.
  const auto start = std::chrono::steady_clock::now();
  view->setMarkdown(buffer.str());
  window.show_all();
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
  const auto end = std::chrono::steady_clock::now();
  // Give local images a moment to arrive, then draw again.
  for (int i = 0; i < 20; ++i) {
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
    // Twenty rounds of 10 ms sleeps, about 200 ms in all, with pending events handled between
    // them.
    g_usleep(10000);
  }
  auto picture = window.get_pixbuf();
  if (!picture) {
    std::cerr << "nothing drawn\n";
    return 1;
  }
  picture->save(argv[2], "png");
  // The time printed is only the span measured above.
  std::printf("%zu bytes, %zu blocks, %d x %d px, parse+build+layout %.1f ms\n",
              buffer.str().size(), view->blockCount(), picture->get_width(),
              picture->get_height(),
              std::chrono::duration<double, std::milli>(end - start).count());
  return 0;
}
