/*
 * Parses markdown with cmark-gfm and converts its node tree into an HTML-like tree of elements.
 * First line ends are normalised and formula brackets protected. Then the GFM extensions and an
 * inline formula extension are attached, and the text is fed. While the text is fed, the formula
 * extension records each match in a list reached through a thread-local pointer; formula nodes
 * point into that list, and the adapter reads it during conversion. Top-level blocks go to a sink
 * one at a time with their start lines. Footnote definitions are gathered and sent last as one
 * numbered section.
 */
#include "lib/markdown_renderer/markdown_parser.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <cmark-gfm/chunk.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/markdown_renderer/gfm_extras.h"
#include "lib/markdown_renderer/latex_syntax.h"

namespace corvelo::markdown {

namespace {

// Formulas found during one parse: the node's user data points into this list.
struct LatexFinds {
  // A deque, so pushing a new match never moves earlier ones that nodes already point at; the list
  // lives in parseMarkdown until conversion has read it.
  std::deque<LatexMatch> matches;
  LatexMatchers matchers;
};
// Set only while parseMarkdown feeds and finishes the parser; thread-local, so parses on different
// threads keep separate lists.
thread_local LatexFinds* currentFinds = nullptr;

// A formula is an inline HTML node that carries its match: table cells take only the core
// inline kinds, and a node of a kind of our own would be dropped from them.
LatexMatch* latexMatchOf(cmark_node* node) {
  if (cmark_node_get_type(node) != CMARK_NODE_HTML_INLINE) return nullptr;
  return static_cast<LatexMatch*>(cmark_node_get_user_data(node));
}

// Called by cmark at each registered special character. It asks the matchers for one that suits
// this parent and text, then tries it at the current offset. Returning null leaves the character
// to cmark's usual inline parsing.
cmark_node* matchLatex(cmark_syntax_extension*, cmark_parser*, cmark_node* parent, unsigned char,
                       cmark_inline_parser* inlineParser) {
  if (!currentFinds) return nullptr;
  cmark_chunk* chunk = cmark_inline_parser_get_chunk(inlineParser);
  const std::string_view text(reinterpret_cast<const char*>(chunk->data), chunk->len);
  const int offset = cmark_inline_parser_get_offset(inlineParser);
  auto match =
      currentFinds->matchers.forText(parent, text).matchAt(text, static_cast<size_t>(offset));
  if (!match) return nullptr;
  cmark_node* node =
      cmark_node_new_with_mem(CMARK_NODE_HTML_INLINE, cmark_get_default_mem_allocator());
  cmark_node_set_literal(node, match->source.c_str());
  currentFinds->matches.push_back(std::move(*match));
  cmark_node_set_user_data(node, &currentFinds->matches.back());
  // Skips past the whole formula so none of its characters is parsed again as markdown.
  cmark_inline_parser_set_offset(inlineParser, offset + static_cast<int>(match->length));
  return node;
}

cmark_syntax_extension* latexExtension() {
  // Built once and shared by every parser; cmark keeps each special character as a pointer-sized
  // value in its list, hence the casts.
  static cmark_syntax_extension* extension = [] {
    cmark_syntax_extension* e = cmark_syntax_extension_new("corvelo_latex");
    cmark_mem* mem = cmark_get_default_mem_allocator();
    cmark_llist* chars = nullptr;
    for (char c : {'$', kOpenParen, kOpenSquare})
      chars = cmark_llist_append(mem, chars, reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<unsigned char>(c))));
    cmark_syntax_extension_set_special_inline_chars(e, chars);
    cmark_syntax_extension_set_match_inline_func(e, matchLatex);
    return e;
  }();
  return extension;
}

// Null literals become empty strings, so callers never test for null.
std::string literalOf(cmark_node* node) {
  const char* literal = cmark_node_get_literal(node);
  return literal ? literal : "";
}

std::string typeString(cmark_node* node) {
  const char* type = cmark_node_get_type_string(node);
  return type ? type : "";
}

// The plain text of a subtree too deep to convert, formulas as their source.
std::string flatText(cmark_node* root) {
  const std::string text =
      markdown::flatText(root, [](cmark_node* node) -> std::optional<std::string> {
        if (const LatexMatch* formula = latexMatchOf(node)) return formula->source;
        return std::nullopt;
      });
  return restoreBrackets(text, BracketRestore::asEscaped);
}

// Converts a cmark subtree into elements, one node kind at a time, carrying the nesting depth down
// so deep input stops recursing.
class Adapter {
 public:
  // The number each note shows, by the number cmark gave it in this text (0: its own).
  explicit Adapter(std::vector<int> noteNumbers = {}) : noteNumbers_(std::move(noteNumbers)) {}

  Element convert(cmark_node* node, int depth) {
    // Past the depth limit the whole subtree becomes one text node, which bounds the recursion
    // however deeply the source nests.
    if (depth > kMaxNestingDepth) return Element::textNode(flatText(node));
    const cmark_node_type type = cmark_node_get_type(node);
    switch (type) {
      case CMARK_NODE_TEXT: return text(literalOf(node));
      case CMARK_NODE_SOFTBREAK: return Element::textNode("\n");
      case CMARK_NODE_LINEBREAK: return Element::element("br");
      case CMARK_NODE_CODE: return codeSpan(node);
      // Only nodes made by the formula extension carry a match; any other inline HTML is kept as
      // text, not as markup.
      case CMARK_NODE_HTML_INLINE:
        if (const LatexMatch* formula = latexMatchOf(node)) return latex(*formula);
        return Element::textNode(restoreBrackets(literalOf(node), BracketRestore::asWritten));
      case CMARK_NODE_HTML_BLOCK: return htmlBlock(node);
      case CMARK_NODE_PARAGRAPH: return withChildren("p", node, depth);
      case CMARK_NODE_HEADING:
        return withChildren("h" + std::to_string(cmark_node_get_heading_level(node)), node, depth);
      case CMARK_NODE_BLOCK_QUOTE: return quote(node, depth);
      case CMARK_NODE_THEMATIC_BREAK: return Element::element("hr");
      case CMARK_NODE_CODE_BLOCK: return codeBlock(node);
      case CMARK_NODE_LIST: return list(node, depth);
      case CMARK_NODE_ITEM: return item(node, depth);
      case CMARK_NODE_EMPH: return withChildren("em", node, depth);
      case CMARK_NODE_STRONG: return withChildren("strong", node, depth);
      case CMARK_NODE_LINK: return link(node, depth);
      case CMARK_NODE_IMAGE: return image(node);
      case CMARK_NODE_FOOTNOTE_REFERENCE: return footnoteReference(node);
      case CMARK_NODE_FOOTNOTE_DEFINITION: return footnoteDefinition(node, depth);
      default: break;
    }
    // Extension nodes have no core type and are told apart by name; an unknown name becomes an
    // element of that name, and an empty one becomes a span.
    const std::string name = typeString(node);
    if (name == "table") return table(node, depth);
    if (name == "strikethrough") return withChildren("del", node, depth);
    if (name == "table_cell") return withChildren("td", node, depth);
    return withChildren(name.empty() ? "span" : name, node, depth);
  }

  // With `unwrapParagraphs`, a paragraph child is replaced by its own children, which are
  // converted one level deeper and merged into the same run.
  std::vector<Element> children(cmark_node* node, int depth, bool unwrapParagraphs = false) {
    std::vector<Element> out;
    for (cmark_node* child = cmark_node_first_child(node); child;
         child = cmark_node_next(child)) {
      if (unwrapParagraphs && cmark_node_get_type(child) == CMARK_NODE_PARAGRAPH) {
        // Items of a tight list hold their text directly, without a paragraph around it.
        for (Element& e : children(child, depth + 1)) append(out, std::move(e));
        continue;
      }
      append(out, convert(child, depth + 1));
    }
    return out;
  }

 private:
  // Adjacent text nodes join, so a run of text stays one run.
  static void append(std::vector<Element>& out, Element e) {
    // For example, "a" followed by "b" becomes a single text "ab".
    if (e.isText && !out.empty() && out.back().isText) {
      out.back().text += e.text;
      return;
    }
    out.push_back(std::move(e));
  }

  static Element text(const std::string& literal) {
    return Element::textNode(restoreBrackets(literal, BracketRestore::asEscaped));
  }

  Element withChildren(std::string tag, cmark_node* node, int depth) {
    Element e = Element::element(std::move(tag));
    e.children = children(node, depth);
    return e;
  }

  // An alert ("> [!NOTE]") is a quote that names its kind.
  Element quote(cmark_node* node, int depth) {
    // The callout attributes are set only when a marker was found; other quotes are plain
    // blockquotes.
    const auto callout = takeCalloutMarker(node);
    Element e = withChildren("blockquote", node, depth);
    if (callout) {
      e.attributes["callout"] = std::string(callout->name);
      e.attributes["callout-title"] = std::string(callout->title);
    }
    return e;
  }

  static Element codeSpan(cmark_node* node) {
    return Element::element(
        "code", {Element::textNode(restoreBrackets(literalOf(node), BracketRestore::asWritten))});
  }

  static Element htmlBlock(cmark_node* node) {
    std::string html = restoreBrackets(literalOf(node), BracketRestore::asWritten);
    while (!html.empty() && html.back() == '\n') html.pop_back();
    return Element::element("p", {Element::textNode(html)});
  }

  static Element codeBlock(cmark_node* node) {
    Element code = Element::element(
        "code", {Element::textNode(restoreBrackets(literalOf(node), BracketRestore::asWritten))});
    const char* info = cmark_node_get_fence_info(node);
    std::string word = info ? info : "";
    // Only the first word of the info string counts: "python title=a" gives "language-python";
    // with no blank, the whole string is kept.
    word = word.substr(0, word.find_first_of(" \t"));
    if (!word.empty()) code.attributes["class"] = "language-" + word;
    return Element::element("pre", {std::move(code)});
  }

  Element list(cmark_node* node, int depth) {
    const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
    Element e = Element::element(ordered ? "ol" : "ul");
    // A list starting at 3 gets start="3"; one starting at 1 gets no attribute.
    if (ordered && cmark_node_get_list_start(node) != 1)
      e.attributes["start"] = std::to_string(cmark_node_get_list_start(node));
    e.children = children(node, depth);
    return e;
  }

  Element item(cmark_node* node, int depth) {
    cmark_node* parent = cmark_node_parent(node);
    // Tightness belongs to the parent list; an item with no parent counts as loose and keeps its
    // paragraphs.
    const bool tight = parent && cmark_node_get_list_tight(parent);
    Element e = Element::element("li");
    // A task item gets its checkbox first, ahead of its text.
    if (typeString(node) == "tasklist") {
      Element box = Element::element("input");
      box.attributes["type"] = "checkbox";
      if (cmark_gfm_extensions_get_tasklist_item_checked(node)) box.attributes["checked"] = "true";
      e.children.push_back(std::move(box));
    }
    for (Element& child : children(node, depth, tight)) append(e.children, std::move(child));
    return e;
  }

  Element link(cmark_node* node, int depth) {
    Element e = withChildren("a", node, depth);
    e.attributes["href"] = restoreBrackets(cmark_node_get_url(node) ? cmark_node_get_url(node) : "",
                                           BracketRestore::asEscaped);
    const char* title = cmark_node_get_title(node);
    if (title && *title) e.attributes["title"] = restoreBrackets(title, BracketRestore::asEscaped);
    return e;
  }

  Element image(cmark_node* node) {
    Element e = Element::element("img");
    e.attributes["src"] = restoreBrackets(cmark_node_get_url(node) ? cmark_node_get_url(node) : "",
                                          BracketRestore::asEscaped);
    e.attributes["alt"] = flatText(node);
    const char* title = cmark_node_get_title(node);
    if (title && *title) e.attributes["title"] = restoreBrackets(title, BracketRestore::asEscaped);
    return e;
  }

  Element footnoteReference(cmark_node* node) const {
    // cmark has written its own number over the label.
    std::string number = literalOf(node);
    // A literal that is not a number gives 0 and keeps cmark's own number. For example, own number
    // 2 with noteNumbers_[1] == 7 shows 7; a 0 entry or an index out of range keeps 2.
    const size_t own = static_cast<size_t>(std::atoi(number.c_str()));
    if (own >= 1 && own <= noteNumbers_.size() && noteNumbers_[own - 1] > 0)
      number = std::to_string(noteNumbers_[own - 1]);
    Element anchor = Element::element("a", {Element::textNode(number)});
    // The link target follows the number shown, so it matches the note of that number.
    anchor.attributes["href"] = "#fn-" + number;
    Element sup = Element::element("sup", {std::move(anchor)});
    sup.attributes["class"] = "footnote-ref";
    return sup;
  }

  // Each definition becomes a list item of its content followed by a back link.
  Element footnoteDefinition(cmark_node* node, int depth) {
    Element li = Element::element("li");
    li.children = children(node, depth);
    Element back = Element::element("a", {Element::textNode("\u21A9")});
    back.attributes["class"] = "footnote-backref";
    li.children.push_back(std::move(back));
    return li;
  }

  static Element latex(const LatexMatch& match) {
    Element e = Element::element("latex", {Element::textNode(match.source)});
    e.attributes["content"] = match.content;
    e.attributes["isInline"] = match.isInline ? "true" : "false";
    return e;
  }

  Element table(cmark_node* node, int depth) {
    // Alignments are per column; a cell past the table's column count, or a table with no
    // alignments, gets none.
    const uint16_t columns = cmark_gfm_extensions_get_table_columns(node);
    const uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(node);
    Element head = Element::element("thead");
    Element body = Element::element("tbody");
    for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
      const bool isHead = cmark_gfm_extensions_get_table_row_is_header(row);
      Element tr = Element::element("tr");
      int column = 0;
      for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) {
        Element e = withChildren(isHead ? "th" : "td", cell, depth + 1);
        // 'l', 'c' and 'r' map to left, center and right; any other value sets no attribute.
        const uint8_t align = (alignments && column < columns) ? alignments[column] : 0;
        if (align == 'l') e.attributes["align"] = "left";
        if (align == 'c') e.attributes["align"] = "center";
        if (align == 'r') e.attributes["align"] = "right";
        tr.children.push_back(std::move(e));
        ++column;
      }
      (isHead ? head : body).children.push_back(std::move(tr));
    }
    Element e = Element::element("table");
    e.children.push_back(std::move(head));
    // The head section is always added, and the body section only when there are body rows.
    if (!body.children.empty()) e.children.push_back(std::move(body));
    return e;
  }

  std::vector<int> noteNumbers_;
};

// Deleters so the parser and the document tree are freed on every way out of parseMarkdown.
struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};

// The 0-based line a top-level block starts on. The paragraph lines that the table extension
// leaves before a table come without a position (line 0), and the table takes the line they
// started on: such a paragraph takes the line of the block after it.
int startLineOf(cmark_node* node) {
  for (cmark_node* at = node; at; at = cmark_node_next(at)) {
    if (int line = cmark_node_get_start_line(at); line > 0) return line - 1;
  }
  return 0;
}

// The numbers the notes of a text show where it is a part of a longer document, in the order
// of the numbers cmark gave them (it moves the notes it numbered to the document's end in that
// order). cmark keeps no label on a definition; each is read from the source line it starts
// on, before the column its text starts at.
std::vector<int> documentNoteNumbers(cmark_node* document, std::string_view text,
                                     const NoteNumbering& notes) {
  std::vector<std::pair<int, int>> starts;  // line, column (both from 1)
  for (cmark_node* node = cmark_node_first_child(document); node; node = cmark_node_next(node))
    if (cmark_node_get_type(node) == CMARK_NODE_FOOTNOTE_DEFINITION)
      starts.emplace_back(cmark_node_get_start_line(node), cmark_node_get_start_column(node));
  std::vector<size_t> byLine(starts.size());
  for (size_t i = 0; i < byLine.size(); ++i) byLine[i] = i;
  // Definitions are visited by line so the scan over the text only moves forward, though `numbers`
  // stays in cmark's order.
  std::sort(byLine.begin(), byLine.end(),
            [&](size_t a, size_t b) { return starts[a].first < starts[b].first; });
  std::vector<int> numbers(starts.size(), 0);
  size_t lineStart = 0;
  int line = 1;
  for (size_t index : byLine) {
    // Steps past one newline per line; at the text's end the scan stops, and the remaining
    // positions clamp to the text's length.
    for (; line < starts[index].first && lineStart < text.size(); ++line)
      lineStart = std::min(text.find('\n', lineStart), text.size()) + 1;
    const size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
    const size_t at = std::min(lineStart + std::max(starts[index].second - 1, 0), lineEnd);
    const size_t close = text.rfind("]:", at);
    if (close == std::string_view::npos || close < lineStart) continue;
    const size_t open = text.rfind("[^", close);
    if (open == std::string_view::npos || open < lineStart) continue;
    numbers[index] = notes.numberOf(text.substr(open + 2, close - open - 2));
  }
  return numbers;
}

}  // namespace

// Turns "\r\n" and a lone "\r" into "\n": "a\r\nb\rc" becomes "a\nb\nc".
std::string normalizeLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

void parseMarkdown(std::string_view source, const BlockSink& sink, const NoteNumbering* notes) {
  cmark_gfm_core_extensions_ensure_registered();
  const std::string text = protectLatexBrackets(normalizeLineEnds(source));

  std::unique_ptr<cmark_parser, ParserDeleter> parser(
      cmark_parser_new(CMARK_OPT_FOOTNOTES | CMARK_OPT_UNSAFE));
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
    if (cmark_syntax_extension* e = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser.get(), e);
  cmark_parser_attach_syntax_extension(parser.get(), latexExtension());

  // matchLatex records matches only while currentFinds is set, which covers feeding and finishing;
  // the pointer is cleared before conversion, but `finds` stays alive until the blocks are
  // converted.
  LatexFinds finds;
  currentFinds = &finds;
  cmark_parser_feed(parser.get(), text.data(), text.size());
  std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
  currentFinds = nullptr;
  replaceEmojiShortCodes(document.get());

  std::vector<int> numbers;
  // Without `notes`, each note is numbered by its order of definition, starting at 1.
  if (notes) numbers = documentNoteNumbers(document.get(), text, *notes);
  Adapter adapter(numbers);
  Element footnotes = Element::element("ol");
  int footnoteLine = -1;
  int previousLine = 0;
  size_t ownNumber = 0;
  for (cmark_node* node = cmark_node_first_child(document.get()); node;
       node = cmark_node_next(node)) {
    if (cmark_node_get_type(node) == CMARK_NODE_FOOTNOTE_DEFINITION) {
      // `numbers` holds one entry per definition in the same order as the nodes, so ownNumber
      // indexes it.
      const int number = notes ? numbers[ownNumber] : static_cast<int>(ownNumber) + 1;
      ++ownNumber;
      // Notes outside the part's range are dropped; they belong to another part of the longer
      // document.
      if (notes && (number < notes->first || number > notes->last)) continue;
      if (footnoteLine < 0) footnoteLine = startLineOf(node);
      // The list counts on from the first note shown.
      if (footnotes.children.empty() && number != 1)
        footnotes.attributes["start"] = std::to_string(number);
      footnotes.children.push_back(adapter.convert(node, 1));
      continue;
    }
    // A part that shows notes sends only the notes section and none of the other blocks.
    if (notes && notes->showsNotes()) continue;
    // A block never reports an earlier line than the block before it, so the start lines sent
    // never decrease.
    const int line = std::max(startLineOf(node), previousLine);
    sink(adapter.convert(node, 1), line);
    previousLine = line;
  }
  if (!footnotes.children.empty()) {
    Element section = Element::element("section", {std::move(footnotes)});
    section.attributes["class"] = "footnotes";
    // The notes section goes last, with the line of the first note it shows.
    sink(std::move(section), footnoteLine);
  }
}

// Collects every block and its start line into one result, in the order the sink receives them.
ParsedDocument parseMarkdown(std::string_view source) {
  ParsedDocument out;
  parseMarkdown(source, [&](Element block, int line) {
    out.blocks.push_back(std::move(block));
    out.startLines.push_back(line);
  });
  return out;
}

}  // namespace corvelo::markdown
