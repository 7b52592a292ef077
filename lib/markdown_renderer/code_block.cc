/*
 * Turns a code element into a code block view and that view into lines of styled spans. The node
 * takes the element's text and language, and build() hands the embed a CodeBlockView that carries
 * the block's style. The view trims the code, splits it into plain lines, and for the highlighted
 * form converts each line's highlighter nodes into runs styled by the config's theme.
 */
#include "lib/markdown_renderer/code_block.h"

#include <cctype>

namespace corvelo::markdown {

namespace {

// Strips whitespace from both ends; the cast keeps isspace defined for bytes above 127. A text of
// only whitespace becomes empty.
std::string trimmed(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

void visit(const HiNode& node, const std::optional<TextStyle>& handedDown,
           const std::optional<TextStyle>& blockStyle, const CodeTheme& theme,
           std::vector<InlineSpan>& into) {
  // A style handed down from an enclosing classed node wins, so only the outermost classed node's
  // theme entry counts and nested classes are never looked up.
  std::optional<TextStyle> own = handedDown;
  if (!own) {
    auto found = theme.find(node.className);
    if (found != theme.end()) own = found->second;
  }
  // A node with no theme style on it or above it gets no run style, so the block style is not
  // merged into it here either.
  std::optional<TextStyle> runStyle;
  if (own) runStyle = own->merge(blockStyle);
  if (node.children.empty()) {
    into.push_back(InlineSpan::run(node.text, runStyle));
    return;
  }
  // A node with children becomes a group with the style; its leaves are merged with the same
  // handed-down style again.
  InlineSpan group = InlineSpan::group({}, runStyle);
  for (const HiNode& child : node.children) visit(child, own, blockStyle, theme, group.children);
  into.push_back(std::move(group));
}

}  // namespace

CodeBlockNode::CodeBlockNode(const Element& element, std::shared_ptr<const PreConfig> config)
    : content_(element.textContent()), language_(config->language), config_(std::move(config)) {
  // A first child that is an element may name the language in its class: the part after the last
  // '-' is taken, so "language-cpp" gives "cpp", a class without '-' is taken whole, and an empty
  // class keeps the config's language.
  if (!element.children.empty() && !element.children.front().isText) {
    const std::string cls = element.children.front().attribute("class");
    if (!cls.empty()) language_ = cls.substr(cls.rfind('-') == std::string::npos ? 0 : cls.rfind('-') + 1);
  }
}

InlineSpan CodeBlockNode::build() const {
  CodeBlockView view;
  view.code = content_;
  view.language = language_;
  view.config = config_;
  view.style = style();
  // Tokens are drawn at the size of the code around them (the frame's, smaller than the
  // document's): a coloured word of another size would stand out of its line.
  if (view.style) view.style->fontSize.reset();
  return InlineSpan::embedded(std::move(view));
}

std::string CodeBlockView::trimmedCode() const { return trimmed(code); }

// Splits the trimmed code at each '\n' and strips each line's trailing whitespace ('\r' too),
// keeping inner indentation: "a \n\n b" gives "a", "", " b".
std::vector<std::string> CodeBlockView::lineTexts() const {
  std::vector<std::string> out;
  const std::string text = trimmed(code);
  if (text.empty()) return out;
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    out.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::vector<InlineSpan> CodeBlockView::lines() const {
  std::vector<InlineSpan> out;
  const std::string text = trimmed(code);
  if (text.empty()) return out;
  auto highlighted = highlightLines(text, language);
  // An empty last line from the highlighter is dropped, so no empty line is added after the code.
  if (!highlighted.empty() && highlighted.back().empty()) highlighted.pop_back();
  for (const auto& nodes : highlighted)
    out.push_back(InlineSpan::group(convertHiNodes(nodes, style, config->theme)));
  return out;
}

std::vector<InlineSpan> convertHiNodes(const std::vector<HiNode>& nodes,
                                       const std::optional<TextStyle>& style,
                                       const CodeTheme& theme) {
  std::vector<InlineSpan> out;
  // Top-level nodes start with nothing handed down.
  for (const HiNode& node : nodes) visit(node, std::nullopt, style, theme, out);
  return out;
}

}  // namespace corvelo::markdown
