#include "lib/screens/markdown_editor/document_text.h"

#include <glib.h>

#include <string_view>

#include "lib/utils/text_codec.h"

namespace corvelo {
namespace {

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The first `limit` code points of text, with `tail` appended when there were more.
std::string cutAt(std::string_view text, size_t limit, std::string_view tail) {
  const size_t end = byteOffsetOfCodePoint(text, limit);
  if (end >= text.size()) return std::string(text);
  std::string out(text.substr(0, end));
  out += tail;
  return out;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

size_t codePointCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (i == 0 || !isContinuation(static_cast<unsigned char>(text[i]))) ++count;
  return count;
}

size_t byteOffsetOfCodePoint(std::string_view text, size_t index) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && isContinuation(static_cast<unsigned char>(text[i]))) continue;
    if (seen == index) return i;
    ++seen;
  }
  return text.size();
}

bool isDisplayable(std::string_view text) {
  // Refuses NUL bytes as well, like the field.
  return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

std::string displayableText(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  if (isDisplayable(text)) return std::string(text);
  std::string out;
  for (char c : text_codec::utf8Lenient(text)) {
    if (c == '\0') {
      out += kReplacement;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// The text without the row's marks, as far as the row shows it (31 code points); `whole`
// tells whether the text ended before that.
std::string previewPart(std::string_view text, bool& whole) {
  constexpr std::string_view kMarks = "#*_[]()`>!";
  std::string kept;
  kept.reserve(text.size() < 256 ? text.size() : 256);
  size_t points = 0;
  whole = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (kMarks.find(c) != std::string_view::npos) continue;
    if (!isContinuation(static_cast<unsigned char>(c)) && ++points > 31) {
      whole = false;
      break;
    }
    kept += c;  // a long document is read only as far as the row shows
  }
  return kept;
}

}  // namespace

std::string previewContent(std::string_view text) {
  bool whole = true;
  return cutAt(displayableText(previewPart(text, whole)), 30, "...");
}

bool previewFitsIn(std::string_view start) {
  bool whole = true;
  previewPart(start, whole);
  return !whole;
}

std::string sanitizeFileName(std::string_view title) {
  constexpr std::string_view kRefused = "<>:\"/\\|?*";
  std::string name;
  bool pendingBlank = false;
  for (char c : title) {
    if (kRefused.find(c) != std::string_view::npos) continue;
    if (isBlank(c)) {
      pendingBlank = true;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) continue;
    if (pendingBlank && !name.empty()) name += ' ';
    pendingBlank = false;
    name += c;
  }
  if (name.empty()) return "MDNew";
  if (codePointCount(name) > 50) return cutAt(name, 49, "_");
  return name;
}

}  // namespace corvelo
