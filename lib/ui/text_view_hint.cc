#include "lib/ui/text_view_hint.h"

#include <algorithm>

namespace corvelo::ui {
namespace {

// What a view keeps for its hint, for as long as the view lives.
struct Hint {
  std::string text;
};

const char* const kHintKey = "corvelo-text-view-hint";

Hint* hintData(Gtk::TextView& view) {
  return static_cast<Hint*>(g_object_get_data(G_OBJECT(view.gobj()), kHintKey));
}

// Runs after the view has drawn itself; the context is in the view's coordinates.
bool drawHint(Gtk::TextView& view, const Cairo::RefPtr<Cairo::Context>& cr) {
  Hint* hint = hintData(view);
  if (!hint || hint->text.empty() || view.get_buffer()->size() > 0) return false;
  auto window = view.get_window(Gtk::TEXT_WINDOW_TEXT);
  if (!window || !gtk_cairo_should_draw_window(cr->cobj(), window->gobj())) return false;
  Gdk::Rectangle start;
  view.get_iter_location(view.get_buffer()->begin(), start);
  int x = 0, y = 0;
  view.buffer_to_window_coords(Gtk::TEXT_WINDOW_WIDGET, start.get_x(), start.get_y(), x, y);
  auto context = view.get_style_context();
  const Gdk::RGBA colour = context->get_color(context->get_state());
  auto layout = view.create_pango_layout(hint->text);
  layout->set_width(std::max(1, view.get_allocated_width() - x - view.get_right_margin()) *
                    Pango::SCALE);
  layout->set_wrap(Pango::WRAP_WORD_CHAR);
  cr->save();
  cr->set_source_rgba(colour.get_red(), colour.get_green(), colour.get_blue(),
                      colour.get_alpha() * 0.5);
  cr->move_to(x, y);
  layout->show_in_cairo_context(cr);
  cr->restore();
  return false;
}

}  // namespace

void showHintWhenEmpty(Gtk::TextView& view, const std::string& text) {
  Hint* hint = hintData(view);
  if (!hint) {
    hint = new Hint;
    g_object_set_data_full(G_OBJECT(view.gobj()), kHintKey, hint,
                           [](gpointer data) { delete static_cast<Hint*>(data); });
    view.signal_draw().connect(
        [&view](const Cairo::RefPtr<Cairo::Context>& cr) { return drawHint(view, cr); }, true);
    // The hint goes with the first character and comes back with the last one gone.
    view.get_buffer()->signal_changed().connect([&view] { view.queue_draw(); });
  }
  hint->text = text;
  atk_object_set_description(gtk_widget_get_accessible(GTK_WIDGET(view.gobj())), text.c_str());
  view.queue_draw();
}

std::string hintOf(Gtk::TextView& view) {
  Hint* hint = hintData(view);
  return hint ? hint->text : "";
}

}  // namespace corvelo::ui
