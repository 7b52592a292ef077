#include "lib/ui/tooltip.h"

#include "lib/ui/control_names.h"

namespace corvelo::ui {

void setTooltip(Gtk::Widget& widget, const std::string& text) {
  widget.set_tooltip_text(text);
  widget.set_has_tooltip(!text.empty());
}

void setIconTooltip(Gtk::Widget& widget, const std::string& text) {
  setTooltip(widget, text);
  setAccessibleName(widget, text);
}

}  // namespace corvelo::ui
