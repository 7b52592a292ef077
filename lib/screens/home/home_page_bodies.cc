#include "lib/screens/home/home_page_bodies.h"

namespace corvelo {

HomePageBodyFactory homePageBodyFactory(int index) {
  switch (index) {
    // case 3: return [] { return Gtk::make_managed<MarkdownEditor>("", "MDNew", true); };
    default: return {};
  }
}

}  // namespace corvelo
