// The yardstick for corvelo's start: a gtkmm window of the same size with one label.
#include <gtkmm.h>

int main(int argc, char** argv) {
  auto app = Gtk::Application::create(argc, argv, "com.corvelo.bench.hello");
  Gtk::Window window;
  window.set_title("Hello");
  window.set_default_size(988, 788);
  Gtk::Label label("Hello");
  window.add(label);
  window.show_all();
  return app->run(window);
}
