#include "lib/markdown_renderer/markdown_generator.h"

#include "lib/markdown_renderer/markdown_parser.h"

namespace corvelo::markdown {

std::vector<MarkdownBlock> MarkdownGenerator::buildWidgets(std::string_view content,
                                                           const MarkdownConfig& config) const {
  ParsedDocument document = parseMarkdown(content);
  WidgetVisitor visitor(config, generators_);
  auto roots = visitor.visit(document.blocks);
  std::vector<MarkdownBlock> blocks;
  blocks.reserve(roots.size());
  for (size_t i = 0; i < roots.size(); ++i)
    blocks.push_back(MarkdownBlock{roots[i]->build(), linesMargin_, document.startLines[i]});
  return blocks;
}

}  // namespace corvelo::markdown
