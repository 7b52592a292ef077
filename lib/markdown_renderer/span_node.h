#pragma once
// The span-node tree the visitor builds from the parser's elements: one node class per tag.
// Each node knows its style (the cascade) and builds one inline span.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/markdown_renderer/inline_span.h"
#include "lib/markdown_renderer/text_style.h"

namespace corvelo::markdown {

class ElementNode;

class SpanNode {
 public:
  virtual ~SpanNode() = default;

  ElementNode* parent() const { return parent_; }
  // The stored style unless a node class derives its own.
  virtual std::optional<TextStyle> style() const { return storedStyle_; }
  std::optional<TextStyle> parentStyle() const;
  virtual InlineSpan build() const = 0;

 protected:
  std::optional<TextStyle> storedStyle_;

 private:
  friend class ElementNode;
  ElementNode* parent_ = nullptr;
};

class ElementNode : public SpanNode {
 public:
  const std::vector<std::unique_ptr<SpanNode>>& children() const { return children_; }
  virtual void accept(std::unique_ptr<SpanNode> node);
  // A run without text or style holding the children's runs.
  InlineSpan build() const override { return childrenSpan(); }

 protected:
  InlineSpan childrenSpan() const;
  std::vector<std::unique_ptr<SpanNode>> children_;
};

// The root of one top-level block: an empty stored style.
class ConcreteElementNode : public ElementNode {
 public:
  ConcreteElementNode() { storedStyle_ = TextStyle{}; }
};

class TextNode : public SpanNode {
 public:
  TextNode(std::string text, std::optional<TextStyle> style) : text_(std::move(text)) {
    storedStyle_ = std::move(style);
  }
  const std::string& text() const { return text_; }
  // The text in the parent's style merged over the node's own.
  InlineSpan build() const override;

 private:
  std::string text_;
};

// Font size and line-height factor of the nearest style, as markers and boxes size themselves.
double fontSizeOr(const std::optional<TextStyle>& style, double fallback);
double lineHeightOr(const std::optional<TextStyle>& style, const std::optional<TextStyle>& second,
                    double fallback);

}  // namespace corvelo::markdown
