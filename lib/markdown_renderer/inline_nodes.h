#pragma once
// Emphasis, strong, strikethrough, inline code, line breaks, links, images and task boxes.

#include <map>
#include <string>

#include "lib/markdown_renderer/markdown_config.h"
#include "lib/markdown_renderer/span_node.h"

namespace corvelo::markdown {

using Attributes = std::map<std::string, std::string>;

class EmNode : public ElementNode {
 public:
  std::optional<TextStyle> style() const override {
    return mergeStyles(parentStyle(), TextStyle{.italic = true});
  }
};

class StrongNode : public ElementNode {
 public:
  std::optional<TextStyle> style() const override {
    return mergeStyles(parentStyle(), TextStyle{.fontWeight = 700});
  }
};

class DelNode : public ElementNode {
 public:
  std::optional<TextStyle> style() const override {
    return mergeStyles(parentStyle(), TextStyle{.decoration = TextDecoration::lineThrough});
  }
};

// A superscript (a footnote's reference): smaller and raised above the line, apart from the
// word it follows.
class SupNode : public ElementNode {
 public:
  std::optional<TextStyle> style() const override;
  // The children's runs, without the space a link puts after itself.
  InlineSpan build() const override;
};

// Draws the element's text content once; the text children it also receives are not drawn.
class CodeNode : public ElementNode {
 public:
  CodeNode(std::string text, const CodeConfig& config) : text_(std::move(text)), config_(config) {}
  std::optional<TextStyle> style() const override;
  InlineSpan build() const override { return InlineSpan::run(text_, style()); }

 private:
  std::string text_;
  const CodeConfig& config_;
};

class BrNode : public SpanNode {
 public:
  InlineSpan build() const override { return InlineSpan::run("\n", parentStyle()); }
};

class LinkNode : public ElementNode {
 public:
  LinkNode(const Attributes& attributes, const LinkConfig& config);
  const std::string& href() const { return href_; }
  std::optional<TextStyle> style() const override {
    return mergeStyles(parentStyle(), config_.style);
  }
  // The children's runs, each opening the link when tapped, and one space after them.
  InlineSpan build() const override;

 private:
  std::string href_;
  const LinkConfig& config_;
};

class ImageNode : public SpanNode {
 public:
  ImageNode(const Attributes& attributes, const MarkdownConfig& config);
  InlineSpan build() const override;

 private:
  std::string src_, alt_;
  const MarkdownConfig& config_;
};

class InputNode : public SpanNode {
 public:
  InputNode(const Attributes& attributes, const MarkdownConfig& config);
  bool checked() const { return checked_; }
  InlineSpan build() const override;

 private:
  bool checked_ = false;
  const MarkdownConfig& config_;
};

std::string attributeOr(const Attributes& attributes, const std::string& name);

}  // namespace corvelo::markdown
