#pragma once
// The parser's tree as the renderer reads it: elements (tag, attributes, children) and text
// nodes, in the shape an HTML renderer of the markdown would produce.

#include <map>
#include <string>
#include <vector>

namespace corvelo::markdown {

struct Element {
  bool isText = false;
  std::string text;  // text nodes only
  std::string tag;
  std::map<std::string, std::string> attributes;
  std::vector<Element> children;

  static Element textNode(std::string text) {
    Element e;
    e.isText = true;
    e.text = std::move(text);
    return e;
  }
  static Element element(std::string tag, std::vector<Element> children = {}) {
    Element e;
    e.tag = std::move(tag);
    e.children = std::move(children);
    return e;
  }

  // The text of every descendant text node, joined in order.
  std::string textContent() const;
  // The attribute's value, or "" when absent.
  std::string attribute(const std::string& name) const;
};

}  // namespace corvelo::markdown
