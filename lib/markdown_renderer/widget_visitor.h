#pragma once
// Walks the parser's elements and builds one span-node tree per top-level element, choosing
// the node class by the element's tag.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/markdown_renderer/element.h"
#include "lib/markdown_renderer/markdown_config.h"
#include "lib/markdown_renderer/span_node.h"

namespace corvelo::markdown {

class WidgetVisitor;

// Makes the node for an element (or nothing, so the element shows as its text).
using SpanNodeGenerator = std::function<std::unique_ptr<SpanNode>(
    const Element& element, const MarkdownConfig& config, WidgetVisitor& visitor)>;

struct SpanNodeGeneratorWithTag {
  std::string tag;
  SpanNodeGenerator generator;
};

class WidgetVisitor {
 public:
  // `generators` extend the built-in tag table, replacing an entry of the same tag.
  explicit WidgetVisitor(const MarkdownConfig& config,
                         std::vector<SpanNodeGeneratorWithTag> generators = {});

  // One root per top-level node.
  std::vector<std::unique_ptr<ConcreteElementNode>> visit(const std::vector<Element>& nodes);

  std::unique_ptr<SpanNode> getNodeByElement(const Element& element);
  const MarkdownConfig& config() const { return config_; }

 private:
  void visitNode(const Element& node);

  const MarkdownConfig& config_;
  std::map<std::string, SpanNodeGenerator> table_;
  std::vector<SpanNode*> stack_;
  // Nodes that found no element to accept them, kept alive until the visit ends.
  std::vector<std::unique_ptr<SpanNode>> orphans_;
};

// The "latex" entry of the tag table.
const SpanNodeGeneratorWithTag& latexGenerator();

}  // namespace corvelo::markdown
