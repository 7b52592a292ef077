/*
 * Sets up the page's vertical root and ends its lifetime when the view is destroyed.
 */
#include "lib/ui/page_view.h"

namespace corvelo::ui {

PageView::PageView(const std::string& cssClass, const std::string& widgetName)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  get_style_context()->add_class(cssClass);
  set_name(widgetName);
  set_hexpand(true);
  set_vexpand(true);
}

PageView::~PageView() {
  // Tokens already handed out read as ended from here on.
  lifetime_.end();
}

}  // namespace corvelo::ui
