/*
 * Shows a picture in its own undecorated, translucent window laid over the window it was opened
 * from. showImageViewer creates the window on the heap and gives it the size and place of the
 * top-level window, and the window deletes itself once hidden. Each draw fits the picture to the
 * window, then applies the wheel's zoom and the drag's pan. A press and release with almost no
 * motion between them hides the window.
 */
#include "lib/markdown_renderer/image_viewer.h"

#include <algorithm>
#include <cmath>

namespace corvelo::markdown {

namespace {

class ImageViewer : public Gtk::Window {
 public:
  explicit ImageViewer(Glib::RefPtr<Gdk::Pixbuf> picture) : picture_(std::move(picture)) {
    set_name("markdown.image_viewer");
    set_decorated(false);
    set_app_paintable(true);
    // When the screen offers an RGBA visual, the window uses it so that the backdrop's alpha can
    // actually show what lies beneath.
    if (auto visual = get_screen()->get_rgba_visual()) gtk_widget_set_visual(GTK_WIDGET(gobj()), visual->gobj());
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::SCROLL_MASK |
               Gdk::POINTER_MOTION_MASK);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    // SOURCE replaces whatever the window held with the translucent black instead of blending onto
    // it; OVER is restored so the picture blends normally.
    cr->set_operator(Cairo::OPERATOR_SOURCE);
    cr->set_source_rgba(0, 0, 0, 0.3);
    cr->paint();
    cr->set_operator(Cairo::OPERATOR_OVER);
    // The fit only ever shrinks: a 4000×1000 picture in a 1000×800 window gives min(1, 0.25, 0.8)
    // = 0.25, while a picture smaller than the window stays at 1.
    const double fit = std::min({1.0, w / picture_->get_width(), h / picture_->get_height()});
    const double scale = fit * zoom_;
    cr->save();
    // The picture is drawn centred on the origin, so zoom scales it about the window's centre and
    // the pan then shifts it.
    cr->translate(w / 2 + panX_, h / 2 + panY_);
    cr->scale(scale, scale);
    Gdk::Cairo::set_source_pixbuf(cr, picture_, -picture_->get_width() / 2.0,
                                  -picture_->get_height() / 2.0);
    cr->paint();
    cr->restore();
    // The close button: a light circle with a cross, 24 above the bottom.
    const double cx = w / 2, cy = h - 24 - 20;
    cr->set_source_rgba(1, 1, 1, 0.2);
    cr->arc(cx, cy, 20, 0, 2 * M_PI);
    cr->fill();
    cr->set_source_rgb(0.6, 0.6, 0.6);
    cr->set_line_width(2);
    cr->move_to(cx - 7, cy - 7);
    cr->line_to(cx + 7, cy + 7);
    cr->move_to(cx + 7, cy - 7);
    cr->line_to(cx - 7, cy + 7);
    cr->stroke();
    return true;
  }
  bool on_scroll_event(GdkEventScroll* event) override {
    // Each notch multiplies or divides the zoom by 1.2, clamped to 0.5–8 times the fitted size.
    if (event->direction == GDK_SCROLL_UP) zoom_ = std::min(zoom_ * 1.2, 8.0);
    if (event->direction == GDK_SCROLL_DOWN) zoom_ = std::max(zoom_ / 1.2, 0.5);
    queue_draw();
    return true;
  }
  bool on_button_press_event(GdkEventButton* event) override {
    pressX_ = event->x;
    pressY_ = event->y;
    moved_ = false;
    return true;
  }
  bool on_motion_notify_event(GdkEventMotion* event) override {
    if (!(event->state & GDK_BUTTON1_MASK)) return false;
    const double dx = event->x - pressX_, dy = event->y - pressY_;
    // A drag starts only after more than 3 pixels of combined x and y travel. From then on each
    // motion adds its delta and resets the reference point, so the picture follows the pointer.
    if (std::abs(dx) + std::abs(dy) > 3) moved_ = true;
    if (moved_) {
      panX_ += dx;
      panY_ += dy;
      pressX_ = event->x;
      pressY_ = event->y;
      queue_draw();
    }
    return true;
  }
  bool on_button_release_event(GdkEventButton*) override {
    if (!moved_) hide();  // a tap anywhere closes, the close button included
    return true;
  }
  void on_hide() override {
    Gtk::Window::on_hide();
    // Deletion waits for idle so the window is not destroyed inside its own handler; nothing else
    // holds a pointer to it.
    Glib::signal_idle().connect_once([this] { delete this; });
  }

 private:
  Glib::RefPtr<Gdk::Pixbuf> picture_;
  double zoom_ = 1, panX_ = 0, panY_ = 0, pressX_ = 0, pressY_ = 0;
  bool moved_ = false;
};

}  // namespace

void showImageViewer(Gtk::Widget& from, Glib::RefPtr<Gdk::Pixbuf> picture) {
  if (!picture) return;
  auto* viewer = new ImageViewer(std::move(picture));
  // When the widget's top-level is not a Gtk::Window, the cast yields null and the viewer opens at
  // 800×600 wherever the system places it.
  if (auto* top = dynamic_cast<Gtk::Window*>(from.get_toplevel())) {
    viewer->set_transient_for(*top);
    viewer->set_modal(true);
    int w = 0, h = 0;
    top->get_size(w, h);
    viewer->set_default_size(w, h);
    int x = 0, y = 0;
    top->get_position(x, y);
    viewer->move(x, y);
  } else {
    viewer->set_default_size(800, 600);
  }
  viewer->show_all();
}

}  // namespace corvelo::markdown
