#include "lib/screens/settings/settings_sections.h"

namespace corvelo {

std::function<Gtk::Widget*()> userProfileSectionFactory() {
  // return [] { return Gtk::make_managed<UserProfilePageView>(); };
  return {};
}

}  // namespace corvelo
