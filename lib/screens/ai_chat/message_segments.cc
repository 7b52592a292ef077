#include "lib/screens/ai_chat/message_segments.h"

namespace corvelo {
namespace {

// A line starting with this character begins a block that nothing before it continues.
bool startsOwnBlock(unsigned char c) {
  if (c >= 0x80) return true;  // text in other scripts
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '#':
    case '`':
    case '~':
    case '$':
    case '>':
    case '|':
    case '!':
    case '(':
    case '"':
      return true;
    default:
      return false;  // digits and "-*+" may open list items, blanks indented code, "[" definitions
  }
}

// The fence (``` or ~~~) or display-formula mark ($$) the line at `at` starts with, if any.
std::string_view fenceMark(std::string_view text, size_t at) {
  size_t i = at;
  while (i < text.size() && i - at < 4 && text[i] == ' ') ++i;
  for (std::string_view mark : {"```", "~~~", "$$"})
    if (text.substr(i, mark.size()) == mark) return mark;
  return {};
}

// A line of plain words: it starts with a letter and holds no table cell.
bool plainWords(std::string_view line) {
  if (line.empty()) return false;
  const unsigned char c = static_cast<unsigned char>(line.front());
  const bool letter = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letter && line.find('|') == std::string_view::npos;
}

}  // namespace

std::vector<std::string_view> messageSegments(std::string_view text, size_t target) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  std::string_view open;  // the mark of the fence the line is in, if any
  for (size_t line = 0; line < text.size();) {
    size_t end = text.find('\n', line);
    if (end == std::string_view::npos) break;  // the last line is still growing
    if (auto mark = fenceMark(text, line); !mark.empty()) {
      if (open.empty())
        open = mark;
      else if (mark == open)
        open = {};
    }
    const size_t next = end + 1;
    // A blank line ends the current line here; the cut goes before the next non-blank one.
    const bool blankFollows = next < text.size() && text[next] == '\n';
    if (open.empty() && blankFollows && next - start >= target) {
      size_t after = next;
      while (after < text.size() && text[after] == '\n') ++after;
      if (after < text.size() && startsOwnBlock(static_cast<unsigned char>(text[after]))) {
        segments.push_back(text.substr(start, after - start));
        start = after;
        line = after;
        continue;
      }
    }
    // A paragraph that runs on without a blank line is cut between two lines of plain words
    // (its halves then show as two paragraphs): else every piece of it streamed would parse
    // and lay out all of it again.
    if (open.empty() && !blankFollows && next - start >= kRunOnFactor * target &&
        next < text.size() && plainWords(text.substr(line, end - line)) &&
        plainWords(text.substr(next, 1))) {
      segments.push_back(text.substr(start, next - start));
      start = next;
    }
    line = next;
  }
  segments.push_back(text.substr(start));
  return segments;
}

}  // namespace corvelo
