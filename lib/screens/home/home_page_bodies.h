#pragma once
// The pages the home page shows in its body, by index:
//   0 network acceleration, 1 AI chat, 2 media server, 3 markdown editor ("MDNew"),
//   4 text storage, 5 calculator, 6 currency conversion, 7 file shredder.
// Each page adds its one case to homePageBodyFactory: a function that creates the page's
// body as a managed widget, without arguments. A page without a case is left out of the
// sidebar. The home page disposes the body when another page is selected and creates it anew
// when the user comes back.

#include <gtkmm.h>

#include <functional>

namespace corvelo {

inline constexpr int homePageCount = 8;

using HomePageBodyFactory = std::function<Gtk::Widget*()>;

// Empty while the page of that index does not exist (or for an index out of range).
HomePageBodyFactory homePageBodyFactory(int index);

}  // namespace corvelo
