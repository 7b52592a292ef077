/*
 * Routes a widget's button, motion and key events to the text box that locate_ finds under a point
 * and to the context's selection group. A left press records the point and begins a selection at
 * the box's byte index. Motion past a few pixels turns it into a drag that extends the selection
 * by root coordinates, and a release without a drag becomes a click on a link or embed. With no
 * button held, motion only switches the cursor as the pointer enters or leaves a link. Selection
 * steps are skipped when the context has no selection group.
 */
#include "lib/markdown_renderer/text_pointer.h"

#include <cmath>

#include "lib/markdown_renderer/selection_group.h"
#include "lib/markdown_renderer/text_box.h"
#include "lib/utils/app_translations.h"

namespace corvelo::markdown {

TextPointer::TextPointer(Gtk::Widget& widget, ViewContext& context, Locate locate)
    : widget_(widget), context_(context), locate_(std::move(locate)) {}

TextPointer::~TextPointer() = default;

bool TextPointer::activateAt(double x, double y) {
  double bx = 0, by = 0;
  TextBox* box = locate_(x, y, bx, by);
  return box && box->activateAt(bx, by);
}

std::string TextPointer::linkAt(double x, double y) {
  double bx = 0, by = 0;
  TextBox* box = locate_(x, y, bx, by);
  return box ? box->linkAt(bx, by) : std::string();
}

bool TextPointer::press(GdkEventButton* event) {
  // Double and triple press events are not handled here.
  if (event->type != GDK_BUTTON_PRESS) return false;
  widget_.grab_focus();
  if (event->button == 3) {
    showMenu(event);
    return true;
  }
  if (event->button != 1) return false;
  pressed_ = true;
  dragged_ = false;
  pressX_ = event->x;
  pressY_ = event->y;
  double bx = 0, by = 0;
  TextBox* box = locate_(event->x, event->y, bx, by);
  if (context_.selection) {
    if (box) context_.selection->begin(box, box->indexAt(bx, by));
    else context_.selection->clear();
  }
  return true;
}

bool TextPointer::motion(GdkEventMotion* event) {
  if (pressed_) {
    // The distance is summed over both axes: 2 px right and 2 px down gives 4, a drag, while 3 px
    // right alone is still a click. Once set, dragged_ stays true until the next press.
    if (std::abs(event->x - pressX_) + std::abs(event->y - pressY_) > 3) dragged_ = true;
    if (dragged_ && context_.selection) context_.selection->extendTo(event->x_root, event->y_root);
    return true;
  }
  const bool onLink = !linkAt(event->x, event->y).empty();
  // The cursor is set only when the state changes; with no window, the state is left alone so a
  // later motion tries again.
  if (onLink != pointerOnLink_ && widget_.get_window()) {
    pointerOnLink_ = onLink;
    // A null cursor makes the window use its parent's cursor.
    widget_.get_window()->set_cursor(onLink ? Gdk::Cursor::create(widget_.get_display(), "pointer")
                                            : Glib::RefPtr<Gdk::Cursor>());
  }
  return false;
}

bool TextPointer::release(GdkEventButton* event) {
  if (event->button != 1 || !pressed_) return false;
  pressed_ = false;
  // A release that ends a drag selection never opens a link.
  if (!dragged_) activateAt(event->x, event->y);
  return true;
}

bool TextPointer::key(GdkEventKey* event) {
  if (!context_.selection || !(event->state & GDK_CONTROL_MASK)) return false;
  if (event->keyval == GDK_KEY_c || event->keyval == GDK_KEY_C) {
    context_.selection->copy();
    return true;
  }
  if (event->keyval == GDK_KEY_a || event->keyval == GDK_KEY_A) {
    context_.selection->selectAll();
    return true;
  }
  return false;
}

void TextPointer::showMenu(GdkEventButton* event) {
  if (!context_.selection) return;
  // The menu is kept in a member so it outlives this call; a new one destroys the previous menu.
  menu_ = std::make_unique<Gtk::Menu>();
  auto* copy = Gtk::make_managed<Gtk::MenuItem>(tr("markdown.selection.copy"));
  // Copy is enabled or disabled once, when the menu opens.
  copy->set_sensitive(context_.selection->hasSelection());
  copy->signal_activate().connect([group = context_.selection] { group->copy(); });
  auto* all = Gtk::make_managed<Gtk::MenuItem>(tr("markdown.selection.select_all"));
  all->signal_activate().connect([group = context_.selection] { group->selectAll(); });
  menu_->append(*copy);
  menu_->append(*all);
  menu_->show_all();
  menu_->attach_to_widget(widget_);
  menu_->popup_at_pointer(reinterpret_cast<GdkEvent*>(event));
}

}  // namespace corvelo::markdown
