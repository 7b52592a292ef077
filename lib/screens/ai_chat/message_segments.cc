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

bool asciiLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Where a line of plain words that runs on past `limit` bytes from `line` can be cut: the last
// place in the second half of those bytes where a letter follows a space or a letter or digit
// and every inline mark opened since the line began is closed again (code, formulas,
// emphasis, links), so that both halves parse as the whole did; npos when there is none.
size_t cutInsideLine(std::string_view text, size_t line, size_t limit) {
  size_t first = line;  // a paragraph's line may be indented by up to three spaces
  while (first < line + 3 && text[first] == ' ') ++first;
  if (!asciiLetter(static_cast<unsigned char>(text[first]))) return std::string_view::npos;
  int ticks = 0, dollars = 0, stars = 0, brackets = 0, parentheses = 0;
  size_t found = std::string_view::npos;
  for (size_t i = line; i < line + limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const unsigned char next = static_cast<unsigned char>(text[i + 1]);
    if (c == '|' || c == '\\' || c == '<') return found;  // a table row, an escape or HTML
    // A run of marks opens or closes one span (`` and ** as well as ` and *).
    const bool runStart = i == line || static_cast<unsigned char>(text[i - 1]) != c;
    ticks += c == '`' && runStart;
    dollars += c == '$' && runStart;
    stars += c == '*' && runStart;
    brackets += c == '[' ? 1 : c == ']' ? -1 : 0;
    parentheses += c == '(' ? 1 : c == ')' ? -1 : 0;
    const bool boundary =
        (c == ' ' || asciiLetter(c) || (c >= '0' && c <= '9')) && asciiLetter(next);
    if (boundary && i + 1 >= line + limit / 2 && ticks % 2 == 0 && dollars % 2 == 0 &&
        stars % 2 == 0 && brackets == 0 && parentheses == 0)
      found = i + 1;
  }
  return found;
}

}  // namespace

std::vector<std::string_view> messageSegments(std::string_view text, size_t target) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  std::string_view open;  // the mark of the fence the line is in, if any
  for (size_t line = 0; line < text.size();) {
    size_t end = text.find('\n', line);
    // One line that runs on for longer than a segment (a long word, or a paragraph written
    // without line breaks) is cut inside: else every piece streamed into it would lay out
    // all of it again. Where depends only on its first bytes, so the cut stays as it grows.
    const size_t lineEnd = end == std::string_view::npos ? text.size() : end;
    const size_t limit = kRunOnFactor * target;
    if (open.empty() && lineEnd - line > limit) {
      if (const size_t at = cutInsideLine(text, line, limit); at != std::string_view::npos) {
        segments.push_back(text.substr(start, at - start));
        start = line = at;
        continue;
      }
    }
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
