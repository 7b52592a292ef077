/*
 * Creates the default Pango Cairo font map early, so fontconfig's set-up starts.
 */
#include "runner/first_page_warm_up.h"

#include <pango/pangocairo.h>

void begin_font_set_up() {
  pango_cairo_font_map_get_default();
}
