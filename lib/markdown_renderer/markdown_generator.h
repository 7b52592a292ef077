#pragma once
// Markdown text -> the list of top-level blocks, each one inline span with its margin.

#include <functional>
#include <string_view>
#include <vector>

#include "lib/markdown_renderer/inline_span.h"
#include "lib/markdown_renderer/markdown_config.h"
#include "lib/markdown_renderer/markdown_parser.h"
#include "lib/markdown_renderer/widget_visitor.h"

namespace corvelo::markdown {

struct MarkdownBlock {
  InlineSpan span;
  Insets margin;
  int startLine = 0;  // 0-based line of the source where the block starts
};

class MarkdownGenerator {
 public:
  // Formulas are always recognised by the parser; `generators` extend the visitor's table.
  MarkdownGenerator(std::vector<SpanNodeGeneratorWithTag> generators = {latexGenerator()},
                    Insets linesMargin = Insets::vertical(8))
      : generators_(std::move(generators)), linesMargin_(linesMargin) {}

  std::vector<MarkdownBlock> buildWidgets(std::string_view content,
                                          const MarkdownConfig& config) const;
  // The same blocks handed over one at a time, each as soon as it is built (a long document
  // then never holds every block's parse tree and span nodes at once); `notes` numbers the
  // notes of a part of a longer document.
  void buildWidgets(std::string_view content, const MarkdownConfig& config,
                    const std::function<void(MarkdownBlock)>& sink,
                    const NoteNumbering* notes = nullptr) const;

 private:
  std::vector<SpanNodeGeneratorWithTag> generators_;
  Insets linesMargin_;
};

}  // namespace corvelo::markdown
