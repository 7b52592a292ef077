/*
 * Supplies the settings dialog's user section: a callable creating a managed user profile page.
 */
#include "lib/screens/settings/settings_sections.h"

#include "lib/screens/profile/user_profile_page_view.h"

namespace corvelo {

std::function<Gtk::Widget*()> userProfileSectionFactory() {
  return [] { return Gtk::make_managed<UserProfilePageView>(); };
}

}  // namespace corvelo
