/*
 * textContent joins text nodes depth-first in child order, so an element contributes only its
 * descendants' text. attribute looks up without inserting and answers an empty string when the
 * name is absent.
 */
#include "lib/markdown_renderer/element.h"

namespace corvelo::markdown {

namespace {
void appendText(const Element& e, std::string& out) {
  if (e.isText) {
    out += e.text;
    return;
  }
  for (const Element& child : e.children) appendText(child, out);
}
}  // namespace

std::string Element::textContent() const {
  std::string out;
  appendText(*this, out);
  return out;
}

std::string Element::attribute(const std::string& name) const {
  auto found = attributes.find(name);
  return found == attributes.end() ? std::string() : found->second;
}

}  // namespace corvelo::markdown
