// Fuzz entry for markdown as the chat and the preview show it: the parser and the span model
// built from it, whole and block by block. Any text gives blocks without a crash, the
// block-by-block build gives the same blocks, and the blocks' lines never go backwards.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/markdown_renderer/markdown_generator.h"
#include "lib/markdown_renderer/markdown_parser.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvelo::markdown;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const MarkdownConfig config;
  static const MarkdownGenerator generator;

  std::vector<MarkdownBlock> blocks = generator.buildWidgets(text, config);
  std::vector<std::string> streamed;
  int lastLine = 0;
  generator.buildWidgets(text, config, [&](MarkdownBlock block) {
    check(block.startLine >= lastLine);
    lastLine = block.startLine;
    streamed.push_back(block.span.plainText());
  });
  check(streamed.size() == blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) check(streamed[i] == blocks[i].span.plainText());
  return 0;
}
