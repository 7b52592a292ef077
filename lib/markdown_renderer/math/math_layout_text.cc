// \text{...}: a run of text in Latin Modern Roman (Sans for \textsf, Mono for \texttt),
// shaped by Pango, which also finds fallback fonts for scripts that one lacks.
#include <pango/pangocairo.h>

#include <algorithm>

#include "lib/markdown_renderer/math/math_layout.h"

namespace corvelo::math {
namespace {

const char* familyName(TextFamily family) {
  switch (family) {
    case TextFamily::Sans:
      return "Latin Modern Sans";
    case TextFamily::Mono:
      return "Latin Modern Mono";
    default:
      return "Latin Modern Roman";
  }
}

PangoContext* textContext() {
  // Unhinted metrics, so the measured size does not depend on the surface drawn to later.
  static PangoContext* context = [] {
    PangoContext* created = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(created, options);
    cairo_font_options_destroy(options);
    return created;
  }();
  return context;
}

}  // namespace

Box Layouter::layoutText(const Text& text, Style style) {
  std::shared_ptr<PangoLayout> layout(pango_layout_new(textContext()), g_object_unref);
  // Set by field: parsed from a string, "Roman" would be read as a style word.
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, familyName(text.family));
  pango_font_description_set_absolute_size(description, sizeOf(style) * PANGO_SCALE);
  if (text.bold) pango_font_description_set_weight(description, PANGO_WEIGHT_BOLD);
  if (text.italic) pango_font_description_set_style(description, PANGO_STYLE_ITALIC);
  pango_layout_set_font_description(layout.get(), description);
  pango_font_description_free(description);
  pango_layout_set_text(layout.get(), text.text.data(), static_cast<int>(text.text.size()));

  PangoRectangle ink, logical;
  pango_layout_get_extents(layout.get(), &ink, &logical);
  double baseline = pango_layout_get_baseline(layout.get()) / double(PANGO_SCALE);
  Box box;
  box.kind = Box::Kind::Text;
  Box::Extra& run = box.editExtras();
  run.layout = std::move(layout);
  run.baseline = baseline;
  box.width = logical.width / double(PANGO_SCALE);
  box.inkRight = box.width;
  box.topAccent = box.width / 2;
  if (ink.width > 0) {
    box.height = std::max(0.0, baseline - ink.y / double(PANGO_SCALE));
    box.depth = std::max(0.0, (ink.y + ink.height) / double(PANGO_SCALE) - baseline);
    box.inkLeft = std::min(0.0, ink.x / double(PANGO_SCALE));
    box.inkRight = std::max(box.width, (ink.x + ink.width) / double(PANGO_SCALE));
  }
  return box;
}

}  // namespace corvelo::math
