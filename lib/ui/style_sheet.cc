#include "lib/ui/style_sheet.h"

#include <giomm.h>

extern "C" GResource* corvelo_ui_get_resource(void);

namespace corvelo::ui {

std::string styleSheet() {
  // Naming the generated accessor keeps its object (and the resource's registration) linked.
  (void)corvelo_ui_get_resource();
  auto bytes = Gio::Resource::lookup_data_global("/com/corvelo/ui/style.css");
  gsize size = 0;
  auto* data = static_cast<const char*>(bytes->get_data(size));
  return std::string(data, size);
}

}  // namespace corvelo::ui
