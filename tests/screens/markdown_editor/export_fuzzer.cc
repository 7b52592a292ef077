// Fuzz entry of the HTML export: any markdown, converted and sanitised, gives a page in which an
// HTML5 parser finds no script but the page's own, no event attribute, no script address and no
// comment in the body. The check parses the page again in-process, so libFuzzer's mutations are
// judged as a browser would read them.
#include <gumbo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/screens/markdown_editor/html_page.h"
#include "lib/screens/markdown_editor/script_address.h"

namespace {

// True when `text` begins with `prefix`. A text shorter than the prefix is cut to its own length
// by substr, so it compares unequal instead of throwing.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Lowers ASCII letters only. Every other byte passes unchanged, including each byte of a multibyte
// character, so "OnClick" becomes "onclick".
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// Prints what was found, its detail and the whole page to standard error, then aborts, which
// libFuzzer reports as a crash and saves the input for.
[[noreturn]] void fail(const char* what, std::string_view detail, const std::string& page) {
  std::fprintf(stderr, "unsafe export: %s %.*s\n--- page ---\n%s\n", what,
               static_cast<int>(detail.size()), detail.data(), page.c_str());
  std::abort();
}

// Known tags get Gumbo's normalized name. For an unknown tag, gumbo_tag_from_original_text trims
// the original source text to the bare tag name, which is then lowered. A null piece gives an
// empty name.
std::string nameOf(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece tag = element.original_tag;
  gumbo_tag_from_original_text(&tag);
  return lowered(std::string_view(tag.data ? tag.data : "", tag.data ? tag.length : 0));
}

// Walks the body's tree depth first on an explicit stack, so deeply nested markup cannot exhaust
// the call stack. The first comment, forbidden element or refused attribute aborts the run.
void checkBody(const GumboNode* body, const std::string& page) {
  static const std::vector<std::string_view> forbidden = {
      "script",   "iframe",  "frame",         "frameset",
      "object",   "embed",   "applet",        "form",
      "base",     "meta",    "link",          "style",
      "noscript", "animate", "animatemotion", "animatetransform",
      "set",      "handler", "listener"};
  static const std::vector<std::string_view> addresses = {
      "href",   "src",  "action",   "formaction", "data", "poster", "background", "lowsrc",
      "dynsrc", "cite", "longdesc", "values",     "to",   "from",   "by",         "xlink:href"};
  std::vector<const GumboNode*> pending = {body};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (node->type == GUMBO_NODE_COMMENT) fail("a comment", node->v.text.text, page);
    // Text and whitespace nodes have no tag or attributes. Template nodes are read through the
    // same element fields as elements.
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;
    const std::string name = lowered(nameOf(element));
    for (std::string_view bad : forbidden)
      if (name == bad) fail("an element", name, page);
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      const std::string key = lowered(attribute->name);
      // Any name starting with "on" fails, so "onerror" does, and so would an attribute named
      // "one".
      if (startsWith(key, "on")) fail("an event attribute", key, page);
      if (key == "srcdoc") fail("a framed document", key, page);
      // A style value fails only when it holds "expression" in any letter case; any other style
      // passes this check.
      if (key == "style" && lowered(attribute->value).find("expression") != std::string::npos)
        fail("a style expression", attribute->value, page);
      // Only the listed attributes go to urlRunsScript, so a value in, say, title is never checked
      // as an address.
      for (std::string_view address : addresses)
        if (key == address && corvelo::urlRunsScript(attribute->value))
          fail("a script address", attribute->value, page);
    }
    for (unsigned i = 0; i < element.children.length; ++i)
      pending.push_back(static_cast<const GumboNode*>(element.children.data[i]));
  }
}

// Parses the page as a browser would, finds the body among the root's children, and counts script
// elements that sit directly in the head. Exactly two are expected there.
void checkPage(const std::string& page) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
  const GumboNode* body = nullptr;
  int scripts = 0;
  const GumboVector& parts = output->root->v.element.children;
  for (unsigned i = 0; i < parts.length; ++i) {
    const auto* part = static_cast<const GumboNode*>(parts.data[i]);
    if (part->type != GUMBO_NODE_ELEMENT) continue;
    if (part->v.element.tag == GUMBO_TAG_BODY) body = part;
    if (part->v.element.tag != GUMBO_TAG_HEAD) continue;
    for (unsigned j = 0; j < part->v.element.children.length; ++j) {
      const auto* child = static_cast<const GumboNode*>(part->v.element.children.data[j]);
      if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_SCRIPT) ++scripts;
    }
  }
  if (!body) fail("no body", "", page);
  if (scripts != 2) fail("a script in the head that is not the page's own", "", page);
  checkBody(body, page);
  // Reached only when every check passed, since each failure aborts before the output is freed.
  gumbo_destroy_output(&kGumboDefaultOptions, output);
}

}  // namespace

// Any bytes, invalid UTF-8 included, are taken as markdown. The function returns 0 only when the
// page passes, because a failure aborts instead of returning.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view markdown(reinterpret_cast<const char*>(data), size);
  checkPage(corvelo::htmlPage("Fuzz", markdown));
  return 0;
}
