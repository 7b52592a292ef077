/*
 * Merges text styles one property at a time: each property that the overlaid style sets replaces
 * the one beneath it, and an unset property leaves the one beneath as it was.
 */
#include "lib/markdown_renderer/text_style.h"

namespace corvelo::markdown {

namespace {
template <typename T>
void take(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}
}  // namespace

TextStyle TextStyle::merge(const TextStyle& over) const {
  TextStyle out = *this;
  take(out.fontSize, over.fontSize);
  take(out.fontWeight, over.fontWeight);
  take(out.italic, over.italic);
  take(out.color, over.color);
  take(out.backgroundColor, over.backgroundColor);
  take(out.decoration, over.decoration);
  take(out.height, over.height);
  take(out.fontFamily, over.fontFamily);
  take(out.rise, over.rise);
  return out;
}

std::optional<TextStyle> mergeStyles(const std::optional<TextStyle>& base,
                                     const std::optional<TextStyle>& over) {
  // With no base, the overlay is returned as it is, whether present or absent; otherwise an absent
  // overlay leaves the base unchanged.
  if (!base) return over;
  return base->merge(over);
}

}  // namespace corvelo::markdown
