#include "lib/screens/markdown_editor/gfm_convert.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <cmark-gfm/chunk.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <vector>

#include "lib/markdown_renderer/gfm_extras.h"
#include "lib/markdown_renderer/latex_syntax.h"
#include "lib/markdown_renderer/markdown_parser.h"
#include "lib/screens/markdown_editor/deep_blocks.h"
#include "lib/screens/markdown_editor/html_sanitizer.h"
#include "lib/services/ai/utf8_stream_decoder.h"

namespace corvelo {
namespace {

using markdown::nodesOfType;

// Raw HTML is kept (inline HTML) and shown as GitHub shows it: the tag filter writes the tags
// that run script or swallow the page (script, style, iframe, title, textarea, ...) as text.
// What a browser would still read as script the sanitiser removes from the converted document.
constexpr int kOptions = CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8;

struct ParserDeleter {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct Parsed {
  std::unique_ptr<cmark_parser, ParserDeleter> parser;
  std::unique_ptr<cmark_node, NodeDeleter> document;
  cmark_llist* extensions() const { return cmark_parser_get_syntax_extensions(parser.get()); }
};

// Formulas are found as the renderer finds them (with the bracket forms protected from the
// parser's backslash escapes) and become inline HTML that holds their source as text, so the
// converter leaves their backslashes, underscores and asterisks alone.
// The formula matchers of the parse running on this thread.
thread_local markdown::LatexMatchers* currentMatchers = nullptr;

cmark_node* matchFormula(cmark_syntax_extension*, cmark_parser*, cmark_node* parent, unsigned char,
                         cmark_inline_parser* inlineParser) {
  if (!currentMatchers) return nullptr;
  cmark_chunk* chunk = cmark_inline_parser_get_chunk(inlineParser);
  const std::string_view text(reinterpret_cast<const char*>(chunk->data), chunk->len);
  const int offset = cmark_inline_parser_get_offset(inlineParser);
  const auto match =
      currentMatchers->forText(parent, text).matchAt(text, static_cast<size_t>(offset));
  if (!match) return nullptr;
  cmark_node* node =
      cmark_node_new_with_mem(CMARK_NODE_HTML_INLINE, cmark_get_default_mem_allocator());
  cmark_node_set_literal(node, escapeHtml(match->source).c_str());
  cmark_inline_parser_set_offset(inlineParser, offset + static_cast<int>(match->length));
  return node;
}

cmark_syntax_extension* formulaExtension() {
  static cmark_syntax_extension* extension = [] {
    cmark_syntax_extension* e = cmark_syntax_extension_new("corvelo_export_formula");
    cmark_llist* chars = nullptr;
    for (char c : {'$', markdown::kOpenParen, markdown::kOpenSquare})
      chars = cmark_llist_append(
          cmark_get_default_mem_allocator(), chars,
          reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<unsigned char>(c))));
    cmark_syntax_extension_set_special_inline_chars(e, chars);
    cmark_syntax_extension_set_match_inline_func(e, matchFormula);
    return e;
  }();
  return extension;
}

enum class Formulas { asText, kept };

Parsed parse(std::string_view markdown, Formulas formulas) {
  cmark_gfm_core_extensions_ensure_registered();
  Parsed parsed;
  parsed.parser.reset(cmark_parser_new(kOptions));
  for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"})
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parsed.parser.get(), extension);
  std::string text(markdown);
  if (formulas == Formulas::kept) {
    cmark_parser_attach_syntax_extension(parsed.parser.get(), formulaExtension());
    text = markdown::protectLatexBrackets(text);
  }
  markdown::LatexMatchers matchers;
  currentMatchers = &matchers;
  cmark_parser_feed(parsed.parser.get(), text.data(), text.size());
  parsed.document.reset(cmark_parser_finish(parsed.parser.get()));
  currentMatchers = nullptr;
  cmark_consolidate_text_nodes(parsed.document.get());
  return parsed;
}

std::string takeString(char* text) {
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

std::string literalOf(cmark_node* node) {
  const char* literal = cmark_node_get_literal(node);
  return literal ? literal : "";
}

cmark_node* rawNode(cmark_node_type type, const std::string& html) {
  cmark_node* node = cmark_node_new(type);
  cmark_node_set_literal(node, html.c_str());
  return node;
}

// A code span that holds only a colour (#rgb, #rrggbb, rgb(...), hsl(...)) shows a swatch. It
// is added to the sanitised HTML, whose "<code>" can only be a start tag, since its style is
// the one the sanitiser would take away from a document's own HTML.
std::string withColourSwatches(const std::string& html) {
  static const std::regex colour(
      R"(#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})|(rgb|hsl)a?\(\s*\d{1,3}(\.\d+)?%?\s*(,\s*\d{1,3}(\.\d+)?%?\s*){2}(,\s*(0|1|0?\.\d+)\s*)?\))");
  constexpr std::string_view open = "<code>", close = "</code>";
  std::string out;
  size_t done = 0;
  for (size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
    const size_t start = at + open.size();
    const size_t end = html.find(close, start);
    if (end == std::string::npos) break;
    const std::string literal = html.substr(start, end - start);
    const bool inCodeBlock = at >= 5 && html.compare(at - 5, 5, "<pre>") == 0;
    if (inCodeBlock || literal.size() > 64 || !std::regex_match(literal, colour)) continue;
    out.append(html, done, end - done);
    out +=
        "<span class=\"color-swatch\" style=\"display: inline-block; width: 0.8em; height: 0.8em; "
        "margin-left: 0.3em; border-radius: 50%; background-color: " +
        literal + ";\"></span>";
    done = end;
  }
  out.append(html, done);
  return out;
}

// "> [!NOTE]" on the first line of a quote makes it an alert block.
void convertAlerts(cmark_node* root) {
  for (cmark_node* quote : nodesOfType(root, CMARK_NODE_BLOCK_QUOTE)) {
    const auto kind = markdown::takeCalloutMarker(quote);
    if (!kind) continue;
    cmark_node_insert_before(
        quote, rawNode(CMARK_NODE_HTML_BLOCK,
                       "<div class=\"markdown-alert markdown-alert-" + std::string(kind->name) +
                           "\">\n<p class=\"markdown-alert-title\">" + std::string(kind->title) +
                           "</p>"));
    while (cmark_node* child = cmark_node_first_child(quote))
      cmark_node_insert_before(quote, child);
    cmark_node_replace(quote, rawNode(CMARK_NODE_HTML_BLOCK, "</div>"));
    cmark_node_free(quote);
  }
}

std::string plainTextOf(cmark_node* node) {
  std::string out;
  cmark_iter* iter = cmark_iter_new(node);
  for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* current = cmark_iter_get_node(iter);
    cmark_node_type type = cmark_node_get_type(current);
    if (event == CMARK_EVENT_ENTER && (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE))
      out += literalOf(current);
  }
  cmark_iter_free(iter);
  return out;
}

void setLiteral(cmark_node* node, markdown::BracketRestore how) {
  cmark_node_set_literal(node, markdown::restoreBrackets(literalOf(node), how).c_str());
}

// The protected brackets back: what a backslash escape makes of them in text, link addresses
// and info strings, and as written in code and raw HTML.
void restoreBrackets(cmark_node* root) {
  using markdown::BracketRestore;
  cmark_iter* iter = cmark_iter_new(root);
  for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    if (event != CMARK_EVENT_ENTER) continue;
    cmark_node* node = cmark_iter_get_node(iter);
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_TEXT:
        setLiteral(node, BracketRestore::asEscaped);
        break;
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_HTML_INLINE:
        setLiteral(node, BracketRestore::asWritten);
        break;
      case CMARK_NODE_CODE_BLOCK: {
        setLiteral(node, BracketRestore::asWritten);
        const char* info = cmark_node_get_fence_info(node);
        cmark_node_set_fence_info(
            node, markdown::restoreBrackets(info ? info : "", BracketRestore::asEscaped).c_str());
        break;
      }
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE: {
        const char* url = cmark_node_get_url(node);
        const char* title = cmark_node_get_title(node);
        cmark_node_set_url(
            node, markdown::restoreBrackets(url ? url : "", BracketRestore::asEscaped).c_str());
        cmark_node_set_title(
            node, markdown::restoreBrackets(title ? title : "", BracketRestore::asEscaped).c_str());
        break;
      }
      default:
        break;
    }
  }
  cmark_iter_free(iter);
}

// The length of a formula delimiter at `i` of a text, or 0.
size_t delimiterAt(std::string_view text, size_t i) {
  if (text[i] == '$') return 1;
  if (text[i] == '\\' && i + 1 < text.size() &&
      std::string_view("()[]").find(text[i + 1]) != std::string_view::npos)
    return 2;
  return 0;
}

// A dollar sign or backslash bracket left in the text opened no formula where the renderer
// looked, so the page's MathJax is told to pass it by (and not to pair it with a formula's).
void shieldStrayDelimiters(cmark_node* root) {
  for (cmark_node* text : nodesOfType(root, CMARK_NODE_TEXT)) {
    const std::string literal = literalOf(text);
    size_t done = 0;
    for (size_t i = 0; i < literal.size(); ++i) {
      const size_t length = delimiterAt(literal, i);
      if (length == 0) continue;
      if (i > done)
        cmark_node_insert_before(text, rawNode(CMARK_NODE_TEXT, literal.substr(done, i - done)));
      cmark_node_insert_before(
          text,
          rawNode(CMARK_NODE_HTML_INLINE, "<span class=\"tex2jax_ignore\">" +
                                              escapeHtml(literal.substr(i, length)) + "</span>"));
      done = i + length;
      i = done - 1;
    }
    if (done == 0) continue;
    if (done < literal.size()) {
      cmark_node_set_literal(text, literal.substr(done).c_str());
    } else {
      cmark_node_free(text);
    }
  }
}

// Each heading rendered on its own with the id GitHub gives it ("-1", "-2" for repeats).
void addHeadingIds(cmark_node* root, cmark_llist* extensions) {
  std::map<std::string, int> used;
  for (cmark_node* heading : nodesOfType(root, CMARK_NODE_HEADING)) {
    std::string slug = headingSlug(plainTextOf(heading));
    int& seen = used[slug];
    if (seen++ > 0) slug += "-" + std::to_string(seen - 1);
    std::string html = takeString(cmark_render_html(heading, kOptions, extensions));
    while (!html.empty() && html.back() == '\n') html.pop_back();
    html.insert(3, " id=\"" + escapeHtml(slug) + "\"");  // after "<hN"
    cmark_node_replace(heading, rawNode(CMARK_NODE_HTML_BLOCK, html));
    cmark_node_free(heading);
  }
}

}  // namespace

std::string headingSlug(std::string_view text) {
  std::string slug;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || std::isalnum(byte) || c == '-' || c == '_') {
      slug += static_cast<char>(byte < 0x80 ? std::tolower(byte) : byte);
    } else if (c == ' ') {
      slug += '-';
    }
  }
  return slug;
}

std::string markdownToHtml(std::string_view markdown) {
  Parsed parsed = parse(markdown, Formulas::kept);
  cmark_node* document = parsed.document.get();
  restoreBrackets(document);
  markdown::replaceEmojiShortCodes(document);
  convertAlerts(document);
  shieldStrayDelimiters(document);
  addHeadingIds(document, parsed.extensions());
  const std::string html = takeString(cmark_render_html(document, kOptions, parsed.extensions()));
  // Sentinels the passes above do not reach (footnote labels) mean what the text meant.
  return withColourSwatches(
      sanitizeHtml(markdown::restoreBrackets(html, markdown::BracketRestore::asEscaped)));
}

std::string markdownToPlainText(std::string_view markdown) {
  Parsed parsed = parse(markdown, Formulas::asText);
  // As deep as the preview shows: deeper, its plain text.
  flattenBlocksDeeperThan(parsed.document.get(), markdown::kMaxNestingDepth);
  // cmark's plain-text renderer writes U+FFFE and U+FFFF as single bytes (0xFE, 0xFF), which
  // no reader takes as UTF-8.
  return toValidUtf8(takeString(cmark_render_plaintext(parsed.document.get(), kOptions, 0)));
}

}  // namespace corvelo
