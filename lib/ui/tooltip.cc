#include "lib/ui/tooltip.h"

#include "lib/ui/control_names.h"

namespace corvelo::ui {

void setTooltip(Gtk::Widget& widget, const std::string& text) {
  // Setting a shown widget's tooltip makes GTK ask the display server where the pointer is,
  // a round trip; views set their texts again at every redraw, mostly to the same words.
  if (widget.get_has_tooltip() == !text.empty() && widget.get_tooltip_text() == text) return;
  widget.set_tooltip_text(text);
  widget.set_has_tooltip(!text.empty());
}

void setIconTooltip(Gtk::Widget& widget, const std::string& text) {
  setTooltip(widget, text);
  setAccessibleName(widget, text);
}

}  // namespace corvelo::ui
