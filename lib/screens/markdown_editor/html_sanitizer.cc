#include "lib/screens/markdown_editor/html_sanitizer.h"

#include <gumbo.h>

#include <cctype>
#include <memory>
#include <set>
#include <vector>

#include "lib/screens/markdown_editor/html_escape.h"
#include "lib/screens/markdown_editor/html_nesting_bound.h"
#include "lib/screens/markdown_editor/script_address.h"

namespace corvelo {
namespace {

// Elements written with their allowed attributes; any other element loses its tags but keeps
// its content, unless it is one of kDroppedWhole.
const std::set<std::string_view> kElements = {
    "a",       "abbr",       "b",       "bdo",     "blockquote", "br",     "caption", "cite",
    "code",    "dd",         "del",     "details", "dfn",        "div",    "dl",      "dt",
    "em",      "figcaption", "figure",  "h1",      "h2",         "h3",     "h4",      "h5",
    "h6",      "hr",         "i",       "img",     "input",      "ins",    "kbd",     "li",
    "mark",    "ol",         "p",       "pre",     "q",          "rp",     "rt",      "ruby",
    "s",       "samp",       "section", "small",   "span",       "strike", "strong",  "sub",
    "summary", "sup",        "table",   "tbody",   "td",         "tfoot",  "th",      "thead",
    "time",    "tr",         "tt",      "ul",      "var",        "wbr"};

// Elements whose content goes with them: script and style, embedded and framed documents,
// forms' hidden machinery, text-only elements whose content is no markup, and the head's
// elements. SVG and MathML go whole too (foreign content is where parsers disagree most).
const std::set<std::string_view> kDroppedWhole = {
    "script", "style",     "iframe",  "frame",    "frameset", "object",   "embed",
    "applet", "noscript",  "noembed", "noframes", "template", "textarea", "title",
    "xmp",    "plaintext", "select",  "option",   "optgroup", "datalist", "base",
    "meta",   "link",      "head",    "param",    "source",   "track",    "audio",
    "video",  "canvas",    "portal",  "math",     "svg"};

const std::set<std::string_view> kVoidElements = {"br", "hr", "img", "input", "wbr"};

// Attributes any kept element may carry (GitHub's list, with id and class for the headings,
// footnotes, alerts and code languages the converter writes).
const std::set<std::string_view> kAttributes = {
    "abbr",   "align",    "alt",      "axis",    "border",  "cellpadding", "cellspacing",
    "char",   "charoff",  "class",    "clear",   "colspan", "color",       "compact",
    "coords", "datetime", "dir",      "headers", "height",  "hreflang",    "hspace",
    "id",     "ismap",    "itemprop", "label",   "lang",    "noshade",     "nowrap",
    "open",   "rel",      "rev",      "role",    "rowspan", "rules",       "scope",
    "shape",  "size",     "span",     "start",   "summary", "tabindex",    "target",
    "title",  "valign",   "vspace",   "width"};

struct ElementAttributes {
  std::string_view element;
  std::set<std::string_view> names;
};
const ElementAttributes kElementAttributes[] = {
    {"a", {"href"}},
    {"img", {"src", "longdesc"}},
    {"input", {"type", "checked", "disabled"}},
    {"ol", {"type", "reversed"}},
    {"li", {"value"}},
    {"blockquote", {"cite"}},
    {"del", {"cite"}},
    {"ins", {"cite"}},
    {"q", {"cite"}},
};

const std::set<std::string_view> kAddressAttributes = {"href", "src", "longdesc", "cite"};

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool attributeAllowed(std::string_view element, std::string_view name, std::string_view value) {
  bool allowed = kAttributes.contains(name) ||
                 ((startsWith(name, "aria-") || startsWith(name, "data-")) && name.size() > 5);
  for (const ElementAttributes& entry : kElementAttributes)
    if (entry.element == element && entry.names.contains(name)) allowed = true;
  if (!allowed) return false;
  return !kAddressAttributes.contains(name) || !urlRunsScript(value);
}

// The element's lower-case name; for an element the parser does not know, the name as written.
std::string elementName(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece tag = element.original_tag;
  gumbo_tag_from_original_text(&tag);
  std::string name(tag.data ? tag.data : "", tag.data ? tag.length : 0);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

class Writer {
 public:
  std::string write(const GumboVector& nodes) {
    // An explicit stack: a document may nest elements deeper than the call stack goes.
    pushChildren(nodes);
    while (!pending_.empty()) {
      Step step = pending_.back();
      pending_.pop_back();
      if (step.closing) {
        closeElement(step.node);
      } else {
        visit(step.node);
      }
    }
    return std::move(out_);
  }

 private:
  struct Step {
    const GumboNode* node;
    bool closing;
  };

  void visit(const GumboNode* node) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
        out_ += escapeHtml(node->v.text.text);
        break;
      case GUMBO_NODE_ELEMENT:
        visitElement(node);
        break;
      default:  // comments; CDATA and templates are only inside dropped elements
        break;
    }
  }

  void visitElement(const GumboNode* node) {
    const GumboElement& element = node->v.element;
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return;
    const std::string name = elementName(element);
    if (kDroppedWhole.contains(name)) return;
    if (!kElements.contains(name)) {
      pushChildren(element.children);  // the tags go, the content stays
      return;
    }
    out_ += '<';
    out_ += name;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      if (!attributeAllowed(name, attribute->name, attribute->value)) continue;
      out_ += ' ';
      out_ += attribute->name;
      out_ += "=\"";
      out_ += escapeHtml(attribute->value);
      out_ += '"';
    }
    out_ += '>';
    if (kVoidElements.contains(name)) return;
    // A parser drops a line break right after <pre>'s start tag: one written there keeps the
    // content's own first line break.
    if (name == "pre" && startsWithLineBreak(element)) out_ += '\n';
    pending_.push_back({node, true});
    pushChildren(element.children);
  }

  static bool startsWithLineBreak(const GumboElement& element) {
    if (element.children.length == 0) return false;
    const auto* first = static_cast<const GumboNode*>(element.children.data[0]);
    return (first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
           first->v.text.text[0] == '\n';
  }

  void closeElement(const GumboNode* node) {
    out_ += "</";
    out_ += elementName(node->v.element);
    out_ += '>';
  }

  void pushChildren(const GumboVector& children) {
    for (unsigned i = children.length; i-- > 0;)
      pending_.push_back({static_cast<const GumboNode*>(children.data[i]), false});
  }

  std::vector<Step> pending_;
  std::string out_;
};

struct OutputDeleter {
  void operator()(GumboOutput* output) const {
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
};

}  // namespace

std::string sanitizeHtml(std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_BODY;
  options.max_errors = 0;  // the errors are not read
  // Bounded first: the tree builder's cost grows with the depth at every tag, and its tree
  // is freed recursively.
  const std::string bounded = boundHtmlNesting(html);
  std::unique_ptr<GumboOutput, OutputDeleter> output(
      gumbo_parse_with_options(&options, bounded.data(), bounded.size()));
  // A fragment's nodes are the children of the root element the parser makes for it.
  return Writer().write(output->root->v.element.children);
}

}  // namespace corvelo
