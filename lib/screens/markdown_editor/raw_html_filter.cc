/*
 * Removes from HTML the attributes through which a browser would run script. These are every
 * attribute whose name starts with "on", and any attribute that carries an address whose value
 * begins with javascript:, vbscript: or a data: URL other than a PNG, GIF, JPEG or WebP image. The
 * value is checked after character references are decoded and blanks and control bytes are
 * removed. withoutScriptAttributes copies comments and plain text byte for byte and hands each
 * start tag to copyStartTag. copyStartTag reads the attributes one at a time and copies each kept
 * one exactly as written.
 */
#include "lib/screens/markdown_editor/raw_html_filter.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace corvelo {
namespace {

int digitValue(char c) {
  // Called only on characters already checked as decimal or hex digits, so the letters a to f give
  // 10 to 15.
  return std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                     : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Numeric references (the semicolon is optional, as browsers read them) and the named ones that
// can spell a scheme's separator or hide a blank; everything else stays as written.
std::string decodeReferences(std::string_view text) {
  // Example: "&#106;" and "&#x6A" both become 'j'.
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    // `i + 2 < size` makes sure a character follows the '#' before it is read.
    if (i + 2 < text.size() && text[i + 1] == '#') {
      const bool hex = text[i + 2] == 'x' || text[i + 2] == 'X';
      size_t j = i + (hex ? 3 : 2);
      uint32_t code = 0;
      const size_t digits = j;
      while (j < text.size() && (hex ? std::isxdigit(static_cast<unsigned char>(text[j]))
                                     : std::isdigit(static_cast<unsigned char>(text[j])))) {
        // Once the value reaches 0x110000 it stops growing, so a long run of digits cannot
        // overflow; the digits are still consumed.
        if (code < 0x110000) code = code * (hex ? 16 : 10) + digitValue(text[j]);
        ++j;
      }
      // With no digits, as in a bare "&#", the text falls through and is copied as written.
      if (j > digits) {
        if (j < text.size() && text[j] == ';') ++j;
        // Only what an address's scheme is made of matters here: ASCII.
        out += code < 0x80 ? static_cast<char>(code) : '?';
        i = j;
        continue;
      }
    }
    bool named = false;
    // Named references are matched without regard to case and need their semicolon, so "&COLON;"
    // becomes ':'.
    for (auto [name, value] : {std::pair{"&colon;", ':'}, {"&tab;", '\t'}, {"&newline;", '\n'}}) {
      const std::string_view candidate(name);
      if (lowered(text.substr(i, candidate.size())) == candidate) {
        out += value;
        i += candidate.size();
        named = true;
        break;
      }
    }
    if (!named) out += text[i++];
  }
  return out;
}

bool holdsAddress(const std::string& attribute) {
  // The name is compared exactly, so the caller passes it in lower case.
  for (const char* name : {"href", "src", "action", "formaction", "xlink:href", "data", "poster",
                           "background", "lowsrc", "dynsrc", "cite"})
    if (attribute == name) return true;
  return false;
}

struct Attribute {
  // The text includes the blanks before the attribute, so dropping an attribute drops those blanks
  // with it.
  std::string_view text;  // as written, with the blanks before it
  std::string name;       // lower case
  std::string value;      // without its quotes
};

// Reads one attribute at `i` (just past blanks); `i` ends past it.
Attribute readAttribute(std::string_view html, size_t& i, size_t start) {
  // The name runs until a blank, '>', '=' or a '/' after its first character; the caller deals
  // with a leading '/'.
  Attribute attribute;
  const size_t nameStart = i;
  while (i < html.size() && !isBlank(html[i]) && html[i] != '>' && html[i] != '=' &&
         !(html[i] == '/' && i > nameStart))
    ++i;
  attribute.name = lowered(html.substr(nameStart, i - nameStart));
  size_t after = i;
  while (after < html.size() && isBlank(html[after])) ++after;
  // Blanks are allowed on both sides of '='; an attribute with no '=' keeps an empty value.
  if (after < html.size() && html[after] == '=') {
    i = after + 1;
    while (i < html.size() && isBlank(html[i])) ++i;
    if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
      const char quote = html[i];
      // A quoted value runs to the matching quote; if the quote is never closed, the value takes
      // the rest of the text.
      const size_t end = html.find(quote, i + 1);
      const size_t stop = end == std::string_view::npos ? html.size() : end;
      attribute.value = std::string(html.substr(i + 1, stop - i - 1));
      i = end == std::string_view::npos ? html.size() : end + 1;
    } else {
      const size_t valueStart = i;
      while (i < html.size() && !isBlank(html[i]) && html[i] != '>') ++i;
      attribute.value = std::string(html.substr(valueStart, i - valueStart));
    }
  }
  attribute.text = html.substr(start, i - start);
  return attribute;
}

bool runsScript(const Attribute& attribute) {
  // Any name longer than "on" that begins with it counts as an event handler, such as onclick; a
  // bare "on" is kept.
  if (attribute.name.size() > 2 && attribute.name.compare(0, 2, "on") == 0) return true;
  return holdsAddress(attribute.name) && urlRunsScript(attribute.value);
}

// Copies the start tag at `i` (on its '<') without what runs script; `i` ends past it.
void copyStartTag(std::string_view html, size_t& i, std::string& out) {
  // The tag name, as in "<img", is copied through up to a blank, '>' or '/'.
  size_t j = i + 1;
  while (j < html.size() && !isBlank(html[j]) && html[j] != '>' && html[j] != '/') ++j;
  out.append(html.substr(i, j - i));
  i = j;
  while (i < html.size() && html[i] != '>') {
    const size_t start = i;
    while (i < html.size() && isBlank(html[i])) ++i;
    // Blanks before the closing '>', or before the end of the text, are kept.
    if (i >= html.size() || html[i] == '>') {
      out.append(html.substr(start, i - start));
      break;
    }
    // A '/' as in "<br/>" is copied with its blanks and the loop goes on.
    if (html[i] == '/') {
      out.append(html.substr(start, ++i - start));
      continue;
    }
    const Attribute attribute = readAttribute(html, i, start);
    // A dropped attribute leaves nothing behind, neither its text nor its leading blanks.
    if (!runsScript(attribute)) out.append(attribute.text);
  }
  // Copies the closing '>'; a tag cut off by the end of the text stays unclosed.
  if (i < html.size()) out += html[i++];
}

}  // namespace

bool urlRunsScript(std::string_view url) {
  std::string plain = decodeReferences(url);
  // Every byte up to and including the space goes, control characters as well, so "java\tscript:"
  // and " javascript:" are caught too.
  plain.erase(std::remove_if(plain.begin(), plain.end(),
                             [](char c) { return static_cast<unsigned char>(c) <= ' '; }),
              plain.end());
  plain = lowered(plain);
  // rfind from position 0 is a test of what the text starts with.
  if (plain.rfind("javascript:", 0) == 0 || plain.rfind("vbscript:", 0) == 0) return true;
  if (plain.rfind("data:", 0) != 0) return false;
  // Only these image types pass; any other data: URL, such as data:text/html, counts as running
  // script.
  for (const char* image : {"data:image/png", "data:image/gif", "data:image/jpeg", "data:image/webp"})
    if (plain.rfind(image, 0) == 0) return false;
  return true;
}

std::string withoutScriptAttributes(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  size_t i = 0;
  while (i < html.size()) {
    // Comments are copied whole, up to the end of the text when unclosed, so tags inside them stay
    // as they are.
    if (html.compare(i, 4, "<!--") == 0) {
      const size_t end = html.find("-->", i + 4);
      const size_t stop = end == std::string_view::npos ? html.size() : end + 3;
      out.append(html.substr(i, stop - i));
      i = stop;
    } else if (html[i] == '<' && i + 1 < html.size() &&
               std::isalpha(static_cast<unsigned char>(html[i + 1]))) {
      // Only '<' followed by a letter starts a start tag; end tags and "<!" forms are copied one
      // byte at a time as plain text.
      copyStartTag(html, i, out);
    } else {
      out += html[i++];
    }
  }
  return out;
}

}  // namespace corvelo
