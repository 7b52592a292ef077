#include "lib/markdown_renderer/markdown_segments.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace corvelo::markdown {
namespace {

// Of a line, the bytes that tell what it is (fewer for a target so small that lines run on
// within them); and beyond a cut inside a line, the bytes that tell whether it may go there.
// Decisions look no further, so they stay as the text grows.
constexpr size_t kLineLook = 256;
constexpr size_t kCutLook = 16;

bool asciiLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool asciiDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool spaceOrTab(char c) {
  return c == ' ' || c == '\t';
}

// The code point of UTF-8 starting at `at`, and its length; 0 when the bytes before `end`
// do not hold all of it. A byte that starts no valid sequence stands for itself.
uint32_t decode(std::string_view text, size_t at, size_t end, size_t& length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (at + length > end) {
    length = 0;
    return 0;
  }
  if (length == 1) return lead;
  uint32_t cp = lead & (0x3F >> (length - 1));
  for (size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) {
      length = 1;
      return lead;
    }
    cp = (cp << 6) | (byte(at + k) & 0x3F);
  }
  return cp;
}

bool regionalIndicator(uint32_t cp) {
  return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

// Whether a user-perceived character ends between `before` and `cp`: not before a combining
// mark, a variation selector, a skin tone, an emoji tag or a Hangul vowel or final jamo, and
// not on either side of a zero-width joiner. (Inside a flag the caller tells.)
bool characterBoundary(uint32_t before, uint32_t cp) {
  if (g_unichar_ismark(cp) || cp == 0x200D || before == 0x200D) return false;
  if ((cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0020 && cp <= 0xE007F)) return false;
  return !((cp >= 0x1160 && cp <= 0x11FF) || (cp >= 0xD7B0 && cp <= 0xD7FF));
}

// Whether text starting with `cp` at `at` begins a plain paragraph, as the rest of a line cut
// there does: not white space, and nothing that could open a block or a mark that spans.
bool plainStart(std::string_view text, size_t at, uint32_t cp, size_t end) {
  if (cp >= 0x80) return !g_unichar_isspace(cp);
  if (asciiLetter(static_cast<unsigned char>(cp))) return true;
  if (asciiDigit(static_cast<unsigned char>(cp))) {
    // Digits followed by "." or ")" would open an ordered list.
    size_t i = at;
    while (i < end && asciiDigit(static_cast<unsigned char>(text[i]))) ++i;
    return i < end && text[i] != '.' && text[i] != ')';
  }
  return std::strchr(" \t\r#>-*+=_|<`~$[\\", static_cast<int>(cp)) == nullptr;
}

// The inline marks open so far in a run of a line's text, byte by byte: code spans, formulas,
// emphasis, link texts and destinations, HTML tags; escapes taken into account.
struct InlineMarks {
  int ticks = 0, dollars = 0, stars = 0, brackets = 0, destination = 0;
  bool angle = false, escaped = false;

  void take(std::string_view text, size_t i, size_t from, size_t end) {
    const char c = text[i];
    if (escaped) {
      escaped = false;
      return;
    }
    const bool runStart = i == from || text[i - 1] != c;
    if (c == '`') {
      ticks += runStart;
      return;
    }
    if (ticks % 2) return;  // in code everything is literal
    if (c == '\\') {
      escaped = true;
    } else if (c == '$') {
      dollars += runStart;
    } else if (dollars % 2) {
      return;  // so is everything in a formula
    } else if (c == '*') {
      stars += runStart;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      brackets -= brackets > 0;
    } else if (c == '(') {
      destination += destination > 0 || (i > from && text[i - 1] == ']');
    } else if (c == ')') {
      destination -= destination > 0;
    } else if (c == '<') {
      const char next = i + 1 < end ? text[i + 1] : ' ';
      angle = asciiLetter(static_cast<unsigned char>(next)) || next == '/' || next == '!' ||
              next == '?';
    } else if (c == '>') {
      angle = false;
    }
  }
  bool closed() const {
    return ticks % 2 == 0 && dollars % 2 == 0 && stars % 2 == 0 && brackets == 0 &&
           destination == 0 && !angle;
  }
};

// The bytes that open or close inline marks (or escape them): all others pass untouched.
bool markByte(unsigned char c) {
  switch (c) {
    case '`':
    case '\\':
    case '$':
    case '*':
    case '[':
    case ']':
    case '(':
    case ')':
    case '<':
    case '>':
      return true;
    default:
      return false;
  }
}

// Where the run of a line's text from `run` (its marks counted from `marks`) is best cut:
// the last place in [run + window/2, run + window] before which a character begins that can
// open a paragraph, preferably where no mark is open and after a space or beside wide
// (East Asian) text, else where no mark is open, else after a space, else anywhere; npos
// when there is none.
// Only the bytes before `end` are read.
size_t bestCutInside(std::string_view text, size_t run, size_t marks, size_t window, size_t end) {
  const size_t from = run + window / 2;
  const size_t last = std::min(run + window, end - 1);
  if (last < from) return std::string_view::npos;
  // Forward, the marks: at each place of the second half, whether all are closed, whether
  // the byte there is escaped, and whether it is inside a flag (after an odd number of
  // regional indicators).
  thread_local std::vector<uint8_t> state;
  state.assign(last - from + 1, 0);
  InlineMarks open;
  bool naturalHere = false;  // a space or wide text in the second half: the first kind may be
  size_t indicators = 0;     // regional indicators just before
  for (size_t i = run; i <= last; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (i + 1 >= from) naturalHere = naturalHere || byte == ' ' || byte >= 0x80;
    if (i >= from)
      state[i - from] = (open.closed() ? 1 : 0) | (open.escaped ? 2 : 0) | (indicators % 2 ? 4 : 0);
    if (byte >= 0xF0) {
      size_t length = 0;
      indicators = regionalIndicator(decode(text, i, end, length)) ? indicators + 1 : 0;
    } else if ((byte & 0xC0) != 0x80) {
      indicators = 0;
    }
    if (i < marks) continue;
    if (markByte(byte))
      open.take(text, i, marks, end);
    else
      open.escaped = false;
  }
  // Backward, the first place of each kind.
  size_t closedAt = std::string_view::npos, naturalAt = std::string_view::npos,
         anyAt = std::string_view::npos;
  for (size_t i = last + 1; i-- > from;) {
    if (i <= run || (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 || state[i - from] & 6)
      continue;
    size_t length = 0;
    const uint32_t cp = decode(text, i, end, length);
    if (length == 0) continue;
    size_t previous = i - 1;
    while (previous > run && (static_cast<unsigned char>(text[previous]) & 0xC0) == 0x80)
      --previous;
    size_t previousLength = 0;
    const uint32_t before = decode(text, previous, i, previousLength);
    const bool ascii = cp < 0x80 && before < 0x80;
    if (!(ascii || characterBoundary(before, cp)) || !plainStart(text, i, cp, end)) continue;
    const bool closed = state[i - from] & 1;
    const bool natural =
        before == ' ' || (!ascii && (g_unichar_iswide(cp) || g_unichar_iswide(before)));
    if (closed && (natural || !naturalHere)) return i;
    if (closed && closedAt == std::string_view::npos) closedAt = i;
    if (natural && naturalAt == std::string_view::npos) naturalAt = i;
    if (anyAt == std::string_view::npos) anyAt = i;
  }
  if (closedAt != std::string_view::npos) return closedAt;
  return naturalAt != std::string_view::npos ? naturalAt : anyAt;
}

// The cells of a table row: its pipes that are not escaped, less a leading and a trailing one.
size_t cellCount(std::string_view line) {
  size_t first = line.find_first_not_of(" \t");
  size_t last = line.find_last_not_of(" \t\r");
  if (first == std::string_view::npos) return 0;
  line = line.substr(first, last - first + 1);
  size_t pipes = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '|') {
      ++pipes;
    }
  }
  const size_t edges = (line.front() == '|') + (line.size() > 1 && line.back() == '|');
  return pipes + 1 - std::min(edges, pipes + 1);
}

// "| --- | :-: |": cells of dashes with optional colons, and at least one pipe.
bool delimiterRow(std::string_view line) {
  if (line.find('|') == std::string_view::npos) return false;
  bool dash = false;
  for (char c : line) {
    if (c == '-') {
      dash = true;
    } else if (c != '|' && c != ':' && !spaceOrTab(c) && c != '\r') {
      return false;
    }
  }
  return dash;
}

}  // namespace

MarkdownSegmenter::Line::Line(std::string_view head, bool ended) {
  blank = false;
  size_t i = 0;
  while (i < head.size() && spaceOrTab(head[i])) {
    indent = head[i] == '\t' ? (indent / 4 + 1) * 4 : indent + 1;
    ++i;
  }
  body = content = i;
  blank = ended && (i == head.size() || (head[i] == '\r' && head.find_first_not_of(" \t\r", i) ==
                                                                std::string_view::npos));
  if (blank || i >= head.size() || indent >= 4) return;
  const std::string_view rest = head.substr(i);
  pipe = rest.find('|') != std::string_view::npos;
  const char c = rest[0];
  auto after = [&](size_t k) { return k < rest.size() ? rest[k] : '\n'; };
  auto spaceOrEnd = [&](size_t k) {
    const char n = after(k);
    return spaceOrTab(n) || n == '\n' || n == '\r';
  };
  if (ended && (c == '-' || c == '*' || c == '_' || c == '=')) {
    // A line of one mark only: "===" or "---" underline the paragraph above; three or more
    // of "*", "-" or "_", spaces between them or not, make a thematic break.
    size_t marks = 0;
    bool gap = false, inner = false, only = true;
    for (char r : rest) {
      if (r == c) {
        inner = inner || gap;
        ++marks;
      } else if (spaceOrTab(r) || r == '\r') {
        gap = true;
      } else {
        only = false;
        break;
      }
    }
    if (only) {
      setext = (c == '=' || c == '-') && !inner;
      thematic = c != '=' && marks >= 3;
    }
  }
  if ((c == '-' || c == '*' || c == '+') && spaceOrEnd(1) && !thematic) {
    marker = c;
    content = i + 2;
  } else if (asciiDigit(static_cast<unsigned char>(c))) {
    size_t k = 0;
    while (k < rest.size() && k < 10 && asciiDigit(static_cast<unsigned char>(rest[k]))) ++k;
    if (k <= 9 && (after(k) == '.' || after(k) == ')') && spaceOrEnd(k + 1)) {
      marker = after(k);
      numberOne = rest.substr(0, k).find_first_not_of('0') == k - 1 && rest[k - 1] == '1';
      content = i + k + 2;
    }
  }
  if (marker) {
    const size_t text = rest.find_first_not_of(" \t\r", content - i);
    itemText = text != std::string_view::npos;
  }
  if (c == '`' || c == '~') {
    size_t k = 0;
    while (k < rest.size() && rest[k] == c) ++k;
    const std::string_view info = rest.substr(k);
    if (k >= 3 && (c == '~' || info.find('`') == std::string_view::npos)) {
      fence = c;
      fenceLength = k;
      fenceBare = ended && info.find_first_not_of(" \t\r") == std::string_view::npos;
    }
  }
  // "$$" opens a formula alone unless it closes on the same line.
  if (c == '$' && after(1) == '$' && rest.find("$$", 2) == std::string_view::npos) {
    fence = '$';
    fenceLength = 2;
  }
  if (c == '#') {
    size_t k = 0;
    while (k < rest.size() && rest[k] == '#') ++k;
    heading = k <= 6 && spaceOrEnd(k);
    if (heading) content = i + k;
  }
  quote = c == '>';
  if (quote) content = i + 1;
  const char n = after(1);
  html =
      c == '<' && (asciiLetter(static_cast<unsigned char>(n)) || n == '/' || n == '!' || n == '?');
  definition = c == '[' && rest.find("]:") != std::string_view::npos;
  delimiter = ended && pipe && delimiterRow(rest);
}

bool MarkdownSegmenter::Line::startsBlock() const {
  return heading || quote || fence || html || thematic || (marker && itemText);
}

bool MarkdownSegmenter::Line::mayFollowParagraph() const {
  if (definition || delimiter || setext || html) return false;
  if (marker) return itemText && (marker == '-' || marker == '*' || marker == '+' || numberOne);
  return true;
}

namespace {

// The bytes from..to of the text, as much of them as it still holds: a segment may have been
// cut from a text longer than the one it is asked of (a list about to be given another).
std::string_view clampedSlice(std::string_view text, size_t from, size_t to) {
  from = std::min(from, text.size());
  return text.substr(from, std::max(from, std::min(to, text.size())) - from);
}

}  // namespace

std::string segmentMarkdown(std::string_view text, const MarkdownSegment& segment) {
  const std::string_view head = clampedSlice(text, segment.headStart, segment.headEnd);
  const std::string_view body = clampedSlice(text, segment.start, segment.end);
  std::string out;
  out.reserve(head.size() + body.size());
  out.append(head);
  out.append(body);
  return out;
}

MarkdownSegmenter::MarkdownSegmenter(size_t target)
    : target_(std::max<size_t>(1, target)),
      runOn_(kRunOnFactor * target_),
      lineLook_(std::min(kLineLook, runOn_)) {}

void MarkdownSegmenter::reset() {
  *this = MarkdownSegmenter(target_);
}

void MarkdownSegmenter::cut(size_t at, size_t headStart, size_t headEnd) {
  segments_.back().end = at;
  segments_.push_back({at, at, headStart, headEnd});
}

bool MarkdownSegmenter::advance(std::string_view text, size_t budget) {
  if (segments_.empty()) segments_.push_back({});
  size_t spent = 0;
  bool finished = true;
  while (line_ < text.size()) {
    if (spent >= budget) {
      finished = false;
      break;
    }
    // The line's end, searched no further than the budget or the next decision needs.
    const size_t from = std::max(line_, searched_);
    const size_t need = !opened_      ? line_ + lineLook_
                        : insideDone_ ? text.size()
                                      : run_ + runOn_ + kCutLook;
    size_t searchEnd = text.size();
    if (budget != SIZE_MAX) searchEnd = std::min(searchEnd, std::max(need, from + budget - spent));
    const void* found = std::memchr(text.data() + from, '\n', searchEnd - from);
    const bool complete = found != nullptr;
    const size_t known = complete ? static_cast<const char*>(found) - text.data() : searchEnd;
    spent += known - from;
    searched_ = known;
    if (!opened_) {
      if (!complete && known - line_ < lineLook_) {
        if (known < text.size()) continue;
        break;
      }
      const size_t look = std::min(known - line_, lineLook_);
      shape_ = Line(text.substr(line_, look), complete && known - line_ < lineLook_);
      const Line& shape = shape_;
      decideBefore(shape);
      opened_ = true;
      run_ = line_;
      marksFrom_ = line_ + shape.content;
      // Code, tables and the rows that may head one are never cut inside.
      insideDone_ = fenceChar_ || shape.fence || shape.indent >= 4 || table_ || shape.delimiter;
    }
    cutInside(text, known, complete, spent);
    if (!complete) {
      if (known < text.size()) continue;
      break;
    }
    close(text, shape_, known);
    line_ = searched_ = known + 1;
    opened_ = false;
  }
  segments_.back().end = text.size();
  scanned_ = finished ? text.size() : line_;
  return finished;
}

void MarkdownSegmenter::decideBefore(const Line& shape) {
  const size_t length = line_ - segments_.back().start;
  if (length == 0) return;
  if (fenceChar_) {
    // Code that runs on is cut between its lines, its opening fence shown again; never a
    // formula, which would not parse in parts.
    const bool closing = shape.fence == fenceChar_ && shape.fenceLength >= fenceLength_ &&
                         (shape.fenceBare || fenceChar_ == '$');
    if (fenceChar_ != '$' && length >= runOn_ && !closing) cut(line_, fenceStart_, fenceEnd_);
    return;
  }
  if (blank_) {
    // After a blank line a block begins, unless the line is indented (it may continue a list
    // item) or defines a link that blocks before it use.
    if (length >= target_ && shape.indent == 0 && !shape.blank && !shape.definition) cut(line_);
    return;
  }
  if (length < runOn_ || shape.indent != 0 || shape.blank) return;
  if (table_) {
    if (shape.pipe && !shape.startsBlock()) cut(line_, tableStart_, tableEnd_);
    return;
  }
  if (shape.marker && shape.itemText && shape.marker == list_) {
    cut(line_);  // the next item of the list
    return;
  }
  if (list_ || quote_ || html_) return;  // the line may be lazy text of the block above
  if (shape.mayFollowParagraph()) cut(line_);
}

void MarkdownSegmenter::cutInside(std::string_view text, size_t known, bool complete,
                                  size_t& spent) {
  while (!insideDone_) {
    const size_t limit = run_ + runOn_;
    if (complete ? known <= limit : known < limit + kCutLook) return;
    const size_t at =
        bestCutInside(text, run_, marksFrom_, runOn_, std::min(known, limit + kCutLook));
    spent += runOn_;
    if (at == std::string_view::npos) {
      insideDone_ = true;  // nothing but spaces and marks: the line stays whole from here
      return;
    }
    cut(at);
    run_ = marksFrom_ = at;
  }
}

void MarkdownSegmenter::close(std::string_view text, const Line& shape, size_t end) {
  const std::string_view whole = text.substr(line_, end - line_);
  const bool previousText = previousEnd_ == line_ && !blank_;
  const size_t previousStart = previous_;
  previous_ = line_;
  previousEnd_ = end + 1;
  if (fenceChar_) {
    const bool closing =
        shape.fence == fenceChar_ && shape.fenceLength >= fenceLength_ &&
        (fenceChar_ == '$' || whole.find_first_not_of(" \t\r", shape.body + shape.fenceLength) ==
                                  std::string_view::npos);
    if (closing) fenceChar_ = 0;
    blank_ = tableText_ = paragraph_ = false;
    return;
  }
  if (shape.fence) {
    fenceChar_ = shape.fence;
    fenceLength_ = shape.fenceLength;
    fenceStart_ = line_;
    fenceEnd_ = end + 1;
    if (shape.indent == 0) list_ = 0;
    table_ = quote_ = html_ = blank_ = tableText_ = paragraph_ = false;
    return;
  }
  if (shape.blank) {
    blank_ = true;
    table_ = quote_ = html_ = tableText_ = paragraph_ = false;
    return;
  }
  if (table_) {
    if (shape.startsBlock() || shape.indent >= 4) table_ = false;
  } else if (shape.delimiter && previousText && tableText_ &&
             cellCount(text.substr(previousStart, line_ - 1 - previousStart)) == cellCount(whole)) {
    table_ = true;
    tableStart_ = previousStart;
    tableEnd_ = end + 1;
  }
  // A number other than 1 after a paragraph's line goes on with the paragraph.
  const bool item = shape.marker && !shape.thematic && shape.indent < 4 &&
                    (list_ || !paragraph_ || shape.mayFollowParagraph());
  if (item) {
    list_ = shape.marker;
  } else if (shape.indent == 0 && (blank_ || shape.startsBlock())) {
    list_ = 0;  // else a lazy line of the item above, or text indented into it
  }
  if (shape.quote) {
    quote_ = true;
  } else if (blank_ || shape.startsBlock()) {
    quote_ = false;
  }
  html_ = html_ || shape.html;
  // A line that may head a table: paragraph text outside lists, quotes and HTML.
  tableText_ = !table_ && !list_ && !quote_ && !html_ && !shape.startsBlock() && shape.indent < 4;
  paragraph_ = !item && !shape.startsBlock() && !table_ && (shape.indent < 4 || paragraph_);
  blank_ = false;
}

bool followsBlankLine(std::string_view text, size_t offset) {
  if (offset == 0 || offset > text.size()) return true;
  size_t end = offset - 1;  // the line break that ends the line before
  if (text[end] == '\n' && end > 0 && text[end - 1] == '\r') --end;
  // Back over its white space: blank when that reaches its start.
  size_t start = end;
  while (start > 0 && spaceOrTab(text[start - 1])) --start;
  return start == 0 || text[start - 1] == '\n' || text[start - 1] == '\r';
}

bool goesOnFromAbove(std::string_view text, const std::vector<MarkdownSegment>& segments,
                     size_t k) {
  return k > 0 && k < segments.size() && !followsBlankLine(text, segments[k].start);
}

std::vector<MarkdownSegment> markdownSegments(std::string_view text, size_t target) {
  MarkdownSegmenter segmenter(target);
  segmenter.advance(text);
  return segmenter.segments();
}

}  // namespace corvelo::markdown
