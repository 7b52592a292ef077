#pragma once
// Fenced and indented code blocks, highlighted line by line.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/markdown_renderer/source_highlighting.h"
#include "lib/markdown_renderer/element.h"
#include "lib/markdown_renderer/markdown_config.h"
#include "lib/markdown_renderer/span_node.h"

namespace corvelo::markdown {

class CodeBlockNode : public ElementNode {
 public:
  CodeBlockNode(const Element& element, std::shared_ptr<const PreConfig> config);
  const std::string& content() const { return content_; }
  const std::string& language() const { return language_; }
  std::optional<TextStyle> style() const override {
    return config_->textStyle.merge(parentStyle());
  }
  InlineSpan build() const override;

 private:
  std::string content_;
  std::string language_;
  std::shared_ptr<const PreConfig> config_;
};

// Highlighter nodes as runs: a token takes the theme style of the outermost classed node
// around it, with the block's own style over it.
std::vector<InlineSpan> convertHiNodes(const std::vector<HiNode>& nodes,
                                       const std::optional<TextStyle>& style,
                                       const CodeTheme& theme);

}  // namespace corvelo::markdown
