#include "lib/screens/markdown_editor/gfm_convert.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <vector>

#include "lib/screens/markdown_editor/gfm_emoji.h"
#include "lib/screens/markdown_editor/raw_html_filter.h"
#include "lib/services/ai/utf8_stream_decoder.h"

namespace corvelo {
namespace {

// Raw HTML is kept (inline HTML), the tag filter neutralises the tags that run script or
// swallow the page (script, style, iframe, title, textarea, xmp, noembed, noframes, plaintext).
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

Parsed parse(std::string_view markdown) {
  cmark_gfm_core_extensions_ensure_registered();
  Parsed parsed;
  parsed.parser.reset(cmark_parser_new(kOptions));
  for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"})
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parsed.parser.get(), extension);
  cmark_parser_feed(parsed.parser.get(), markdown.data(), markdown.size());
  parsed.document.reset(cmark_parser_finish(parsed.parser.get()));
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

std::vector<cmark_node*> nodesOfType(cmark_node* root, cmark_node_type type) {
  std::vector<cmark_node*> found;
  cmark_iter* iter = cmark_iter_new(root);
  for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;)
    if (event == CMARK_EVENT_ENTER && cmark_node_get_type(cmark_iter_get_node(iter)) == type)
      found.push_back(cmark_iter_get_node(iter));
  cmark_iter_free(iter);
  return found;
}

cmark_node* rawNode(cmark_node_type type, const std::string& html) {
  cmark_node* node = cmark_node_new(type);
  cmark_node_set_literal(node, html.c_str());
  return node;
}

bool insideLink(cmark_node* node) {
  for (cmark_node* up = cmark_node_parent(node); up; up = cmark_node_parent(up)) {
    cmark_node_type type = cmark_node_get_type(up);
    if (type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE) return true;
  }
  return false;
}

// ":name:" in text outside links becomes its emoji.
void replaceEmojiShortCodes(cmark_node* root) {
  for (cmark_node* text : nodesOfType(root, CMARK_NODE_TEXT)) {
    if (insideLink(text)) continue;
    const std::string literal = literalOf(text);
    if (literal.find(':') == std::string::npos) continue;
    std::string out;
    size_t i = 0;
    bool changed = false;
    while (i < literal.size()) {
      size_t open = literal.find(':', i);
      if (open == std::string::npos) break;
      size_t close = literal.find(':', open + 1);
      if (close == std::string::npos) break;
      std::string_view name(literal.data() + open + 1, close - open - 1);
      if (auto emoji = name.empty() ? std::nullopt : emojiOfShortCode(name)) {
        out.append(literal, i, open - i);
        out.append(*emoji);
        i = close + 1;
        changed = true;
      } else {
        out.append(literal, i, close - i);
        i = close;  // the closing colon may open the next code
      }
    }
    if (!changed) continue;
    out.append(literal, i);
    cmark_node_set_literal(text, out.c_str());
  }
}

// A code span that holds only a colour (#rgb, #rrggbb, rgb(...), hsl(...)) shows a swatch.
void addColourSwatches(cmark_node* root) {
  static const std::regex colour(
      R"(#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})|(rgb|hsl)a?\(\s*\d{1,3}(\.\d+)?%?\s*(,\s*\d{1,3}(\.\d+)?%?\s*){2}(,\s*(0|1|0?\.\d+)\s*)?\))");
  for (cmark_node* code : nodesOfType(root, CMARK_NODE_CODE)) {
    const std::string literal = literalOf(code);
    if (literal.size() > 64 || !std::regex_match(literal, colour)) continue;
    const std::string escaped = escapeHtml(literal);
    cmark_node* html = rawNode(CMARK_NODE_HTML_INLINE,
                               "<code>" + escaped +
                                   "<span class=\"color-swatch\" style=\"display: inline-block; "
                                   "width: 0.8em; height: 0.8em; margin-left: 0.3em; "
                                   "border-radius: 50%; background-color: " +
                                   escaped + ";\"></span></code>");
    cmark_node_replace(code, html);
    cmark_node_free(code);
  }
}

// Links and images never run script: such an address is dropped, as the converter's safe mode
// would.
void dropScriptUrls(cmark_node* root) {
  for (cmark_node_type type : {CMARK_NODE_LINK, CMARK_NODE_IMAGE})
    for (cmark_node* node : nodesOfType(root, type)) {
      const char* url = cmark_node_get_url(node);
      if (url && urlRunsScript(url)) cmark_node_set_url(node, "");
    }
}

struct AlertKind {
  const char* marker;
  const char* name;
  const char* title;
};
constexpr AlertKind kAlerts[] = {{"[!NOTE]", "note", "Note"},
                                 {"[!TIP]", "tip", "Tip"},
                                 {"[!IMPORTANT]", "important", "Important"},
                                 {"[!WARNING]", "warning", "Warning"},
                                 {"[!CAUTION]", "caution", "Caution"}};

// "> [!NOTE]" on the first line of a quote makes it an alert block.
void convertAlerts(cmark_node* root) {
  for (cmark_node* quote : nodesOfType(root, CMARK_NODE_BLOCK_QUOTE)) {
    cmark_node* paragraph = cmark_node_first_child(quote);
    if (!paragraph || cmark_node_get_type(paragraph) != CMARK_NODE_PARAGRAPH) continue;
    cmark_node* first = cmark_node_first_child(paragraph);
    if (!first || cmark_node_get_type(first) != CMARK_NODE_TEXT) continue;
    std::string marker = literalOf(first);
    while (!marker.empty() && marker.back() == ' ') marker.pop_back();
    for (char& c : marker) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const AlertKind* kind = nullptr;
    for (const AlertKind& candidate : kAlerts)
      if (marker == candidate.marker) kind = &candidate;
    cmark_node* after = cmark_node_next(first);
    if (!kind || (after && cmark_node_get_type(after) != CMARK_NODE_SOFTBREAK &&
                  cmark_node_get_type(after) != CMARK_NODE_LINEBREAK))
      continue;
    if (after) cmark_node_free(after);  // unlinks it
    cmark_node_free(first);
    if (!cmark_node_first_child(paragraph)) cmark_node_free(paragraph);
    cmark_node_insert_before(
        quote, rawNode(CMARK_NODE_HTML_BLOCK,
                       std::string("<div class=\"markdown-alert markdown-alert-") + kind->name +
                           "\">\n<p class=\"markdown-alert-title\">" + kind->title + "</p>"));
    while (cmark_node* child = cmark_node_first_child(quote)) cmark_node_insert_before(quote, child);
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

// The document's own HTML keeps its tags but not their event handlers and script addresses.
void filterRawHtml(cmark_node* root) {
  for (cmark_node_type type : {CMARK_NODE_HTML_BLOCK, CMARK_NODE_HTML_INLINE})
    for (cmark_node* node : nodesOfType(root, type))
      cmark_node_set_literal(node, withoutScriptAttributes(literalOf(node)).c_str());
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

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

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
  Parsed parsed = parse(markdown);
  cmark_node* document = parsed.document.get();
  dropScriptUrls(document);
  filterRawHtml(document);  // before the converter adds HTML of its own
  replaceEmojiShortCodes(document);
  addColourSwatches(document);
  convertAlerts(document);
  addHeadingIds(document, parsed.extensions());
  return takeString(cmark_render_html(document, kOptions, parsed.extensions()));
}

std::string markdownToPlainText(std::string_view markdown) {
  Parsed parsed = parse(markdown);
  // cmark's plain-text renderer writes U+FFFE and U+FFFF as single bytes (0xFE, 0xFF), which
  // no reader takes as UTF-8.
  return toValidUtf8(takeString(cmark_render_plaintext(parsed.document.get(), kOptions, 0)));
}

}  // namespace corvelo
