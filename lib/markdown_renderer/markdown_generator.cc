/*
 * Turns markdown text into top-level blocks: the parser hands each parsed block, with the 0-based
 * line it starts on, to a visitor, and each root the visitor returns is built into a span that
 * carries the generator's margin and that line. The vector form only collects what the sink form
 * passes on.
 */
#include "lib/markdown_renderer/markdown_generator.h"

#include "lib/markdown_renderer/markdown_parser.h"

namespace corvelo::markdown {

void MarkdownGenerator::buildWidgets(std::string_view content, const MarkdownConfig& config,
                                     const std::function<void(MarkdownBlock)>& sink,
                                     const NoteNumbering* notes) const {
  WidgetVisitor visitor(config, generators_);
  // One slot, refilled for each block, so the visitor sees a single block at a time and earlier
  // blocks can be freed.
  std::vector<Element> one(1);
  parseMarkdown(content, [&](Element block, int startLine) {
    one.front() = std::move(block);
    auto roots = visitor.visit(one);
    for (auto& root : roots) sink(MarkdownBlock{root->build(), linesMargin_, startLine});
  }, notes);
}

std::vector<MarkdownBlock> MarkdownGenerator::buildWidgets(std::string_view content,
                                                           const MarkdownConfig& config) const {
  std::vector<MarkdownBlock> blocks;
  buildWidgets(content, config, [&](MarkdownBlock block) { blocks.push_back(std::move(block)); });
  return blocks;
}

}  // namespace corvelo::markdown
