#pragma once
// The fixed style rules of every view, from the resource "style.css" (lib/ui/style.css),
// one section per page keyed by the CSS class on the page's root. The theme's one CSS
// provider carries them after the scheme's colours, so rules may use "@corvelo_primary" etc.
// A page adds its section to style.css:
//
//   /* ---- toolbox ---- */
//   .toolbox-page .result { font-family: monospace; }

#include <string>

namespace corvelo::ui {

std::string styleSheet();

}  // namespace corvelo::ui
