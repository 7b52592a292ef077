#pragma once

#include <map>
#include <string>
// Paragraphs, headings, quotes and horizontal rules.

#include "lib/markdown_renderer/markdown_config.h"
#include "lib/markdown_renderer/span_node.h"

namespace corvelo::markdown {

class ParagraphNode : public ElementNode {
 public:
  explicit ParagraphNode(const PConfig& config) : config_(config) {}
  std::optional<TextStyle> style() const override {
    return config_.textStyle.merge(parentStyle());
  }

 private:
  const PConfig& config_;
};

class HeadingNode : public ElementNode {
 public:
  explicit HeadingNode(const HeadingConfig& config) : config_(config) {}
  std::optional<TextStyle> style() const override { return config_.style.merge(parentStyle()); }
  // Levels 4 to 6: the bold run alone; 1 to 3: the run with its rule, in its insets.
  InlineSpan build() const override;

 private:
  const HeadingConfig& config_;
};

// A quote, or an alert ("> [!NOTE]": the attributes "callout" and "callout-title"), which
// shows its title and its side in the colour of its kind.
class BlockquoteNode : public ElementNode {
 public:
  BlockquoteNode(const BlockquoteConfig& config, const std::map<std::string, std::string>& attributes);
  std::optional<TextStyle> style() const override {
    return TextStyle{.color = config_.textColor}.merge(parentStyle());
  }
  InlineSpan build() const override;

 private:
  const BlockquoteConfig& config_;
  std::string calloutTitle_;
  std::optional<Argb> calloutColour_;
};

class HrNode : public SpanNode {
 public:
  explicit HrNode(const HrConfig& config) : config_(config) {}
  InlineSpan build() const override { return InlineSpan::embedded(HrView{config_}); }

 private:
  const HrConfig& config_;
};

}  // namespace corvelo::markdown
