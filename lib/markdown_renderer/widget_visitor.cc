/*
 * Turns parsed elements into span-node trees. A table maps each tag to a generator that makes its
 * node, with the built-in entries first and the caller's entries over them. visit walks each
 * top-level element depth first and keeps a stack of the nodes being filled, so every node it
 * makes is handed to the node above it. Text becomes a TextNode in paragraph style. A tag missing
 * from the table, or one whose generator returns nothing, becomes the element's text content,
 * unstyled.
 */
#include "lib/markdown_renderer/widget_visitor.h"

#include "lib/markdown_renderer/block_nodes.h"
#include "lib/markdown_renderer/code_block.h"
#include "lib/markdown_renderer/inline_nodes.h"
#include "lib/markdown_renderer/latexs.h"
#include "lib/markdown_renderer/list_nodes.h"
#include "lib/markdown_renderer/table_nodes.h"

namespace corvelo::markdown {

namespace {

// For node classes built without arguments; the generator ignores the element and the config.
template <typename Node>
SpanNodeGenerator plain() {
  return [](const Element&, const MarkdownConfig&, WidgetVisitor&) {
    return std::make_unique<Node>();
  };
}

std::map<std::string, SpanNodeGenerator> builtInTable() {
  std::map<std::string, SpanNodeGenerator> table;
  // Each of h1 to h6 gets the config's style for its level; the level is captured by value.
  for (int level = 1; level <= 6; ++level)
    table["h" + std::to_string(level)] = [level](const Element&, const MarkdownConfig& c,
                                                 WidgetVisitor&) {
      return std::make_unique<HeadingNode>(c.heading(level));
    };
  table["li"] = [](const Element&, const MarkdownConfig& c, WidgetVisitor&) {
    return std::make_unique<ListNode>(c);
  };
  // Capturing the tag lets one node class serve both kinds of list and be told which one it is.
  // The pointer refers to a string literal, so it outlives the table.
  for (const char* tag : {"ol", "ul"})
    table[tag] = [tag](const Element& e, const MarkdownConfig& c, WidgetVisitor&) {
      return std::make_unique<UlOrOLNode>(tag, e.attributes, c.li());
    };
  table["blockquote"] = [](const Element& e, const MarkdownConfig& c, WidgetVisitor&) {
    return std::make_unique<BlockquoteNode>(c.blockquote(), e.attributes);
  };
  table["pre"] = [](const Element& e, const MarkdownConfig& c, WidgetVisitor&) {
    return std::make_unique<CodeBlockNode>(e, c.prePtr());
  };
  table["hr"] = [](const Element&, const MarkdownConfig& c, WidgetVisitor&) {
    return std::make_unique<HrNode>(c.hr());
  };
  table["table"] = [](const Element&, const MarkdownConfig& c, WidgetVisitor&) {
    return std::make_unique<TableNode>(c);
  };
  table["thead"] = plain<THeadNode>();
  table["tbody"] = plain<TBodyNode>();
  table["tr"] = plain<TrNode>();
  table["th"] = [](const Element& e, const MarkdownConfig&, WidgetVisitor&) {
    return std::make_unique<ThNode>(e.attributes);
  };
  table["td"] = [](const Element& e, const MarkdownConfig&, WidgetVisitor&) {
    return std::make_unique<TdNode>(e.attributes);
  };
  // The notes gathered at the end: a block of its own that holds their numbered list.
  table["section"] = plain<ConcreteElementNode>();
  table["sup"] = plain<SupNode>();
  table["p"] = [](const Element&, const MarkdownConfig& c, WidgetVisitor&) {
    return std::make_unique<ParagraphNode>(c.p());
  };
  table["input"] = [](const Element& e, const MarkdownConfig& c, WidgetVisitor&) {
    return std::make_unique<InputNode>(e.attributes, c);
  };
  table["a"] = [](const Element& e, const MarkdownConfig& c, WidgetVisitor&) {
    return std::make_unique<LinkNode>(e.attributes, c.a());
  };
  table["del"] = plain<DelNode>();
  table["strong"] = plain<StrongNode>();
  table["em"] = plain<EmNode>();
  table["br"] = plain<BrNode>();
  table["code"] = [](const Element& e, const MarkdownConfig& c, WidgetVisitor&) {
    return std::make_unique<CodeNode>(e.textContent(), c.code());
  };
  table["img"] = [](const Element& e, const MarkdownConfig& c, WidgetVisitor&) {
    return std::make_unique<ImageNode>(e.attributes, c);
  };
  return table;
}

}  // namespace

// Built once on first use and returned by reference. The built-in table has no "latex" entry, so
// formulas become nodes only when a caller passes this generator in.
const SpanNodeGeneratorWithTag& latexGenerator() {
  static const SpanNodeGeneratorWithTag generator{
      "latex", [](const Element& e, const MarkdownConfig& c, WidgetVisitor&) {
        return std::make_unique<LatexNode>(e.attributes, e.textContent(), c);
      }};
  return generator;
}

WidgetVisitor::WidgetVisitor(const MarkdownConfig& config,
                             std::vector<SpanNodeGeneratorWithTag> generators)
    : config_(config), table_(builtInTable()) {
  // A later generator for the same tag overwrites both an earlier one and the built-in entry.
  for (auto& entry : generators) table_[entry.tag] = std::move(entry.generator);
}

std::vector<std::unique_ptr<ConcreteElementNode>> WidgetVisitor::visit(
    const std::vector<Element>& nodes) {
  std::vector<std::unique_ptr<ConcreteElementNode>> roots;
  for (const Element& node : nodes) {
    // Each top-level element goes under a fresh root container, so the stack is never empty while
    // its subtree is visited.
    auto root = std::make_unique<ConcreteElementNode>();
    stack_.push_back(root.get());
    visitNode(node);
    stack_.pop_back();
    roots.push_back(std::move(root));
  }
  // Clearing the stack and the orphans after the walk readies the visitor for another call; the
  // orphans are destroyed here, once nothing still points into them.
  stack_.clear();
  orphans_.clear();
  return roots;
}

void WidgetVisitor::visitNode(const Element& node) {
  // When the node on top is not an ElementNode the cast gives null: its text children are dropped,
  // and its element children are kept among the orphans.
  auto* top = stack_.empty() ? nullptr : dynamic_cast<ElementNode*>(stack_.back());
  if (node.isText) {
    if (top) top->accept(std::make_unique<TextNode>(node.text, config_.p().textStyle));
    return;
  }
  std::unique_ptr<SpanNode> made = getNodeByElement(node);
  SpanNode* raw = made.get();
  if (top) top->accept(std::move(made));
  else orphans_.push_back(std::move(made));
  // The raw pointer stays valid after the move, because the node is now owned by its parent or by
  // the orphans.
  stack_.push_back(raw);
  for (const Element& child : node.children) visitNode(child);
  stack_.pop_back();
}

std::unique_ptr<SpanNode> WidgetVisitor::getNodeByElement(const Element& element) {
  auto found = table_.find(element.tag);
  if (found != table_.end())
    if (auto node = found->second(element, config_, *this)) return node;
  return std::make_unique<TextNode>(element.textContent(), TextStyle{});
}

}  // namespace corvelo::markdown
