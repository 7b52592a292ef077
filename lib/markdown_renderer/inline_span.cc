/*
 * Collects a span tree's plain text, and sorts embeds into block and inline ones: formulas by
 * their display flag, images and checkboxes inline.
 */
#include "lib/markdown_renderer/inline_span.h"

namespace corvelo::markdown {

std::string InlineSpan::plainText() const {
  if (embed) return {};
  std::string out = text;
  for (const InlineSpan& child : children) out += child.plainText();
  return out;
}

bool Embed::isBlock() const {
  if (auto* formula = std::get_if<FormulaView>(&view)) return formula->display;
  return !std::holds_alternative<ImageView>(view) && !std::holds_alternative<CheckboxView>(view);
}

}  // namespace corvelo::markdown
