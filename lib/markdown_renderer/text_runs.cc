#include "lib/markdown_renderer/text_runs.h"

#include <glib.h>

#include <algorithm>

namespace corvelo::markdown {

namespace {

bool continuesByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

gunichar charAt(std::string_view text, size_t at) {
  const gunichar c =
      g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(text.size() - at));
  return c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) ? 0 : c;
}

bool regionalIndicator(gunichar c) {
  return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// Whether the text may be cut before the character at `at` (a character boundary after
// `from`, itself a boundary): not before a mark, a joiner, a variation selector, a skin tone
// or a tag, not after a joiner, not between the two halves of a flag.
bool graphemeBoundary(std::string_view text, size_t at, size_t from) {
  if (at == 0 || at >= text.size()) return true;
  const gunichar next = charAt(text, at);
  if (g_unichar_ismark(next) || next == 0x200D || (next >= 0xFE00 && next <= 0xFE0F) ||
      (next >= 0x1F3FB && next <= 0x1F3FF) || (next >= 0xE0000 && next <= 0xE01EF))
    return false;
  size_t before = at - 1;
  while (before > 0 && continuesByte(text[before])) --before;
  const gunichar previous = charAt(text, before);
  if (previous == 0x200D) return false;
  if (!regionalIndicator(previous) || !regionalIndicator(next)) return true;
  // Flags pair the indicators from the first on: a cut after an even number of them.
  size_t count = 0;
  for (size_t i = at; i >= from + 4 && regionalIndicator(charAt(text, i - 4)); i -= 4) ++count;
  return count % 2 == 0;
}

}  // namespace

std::vector<size_t> shapingRunEnds(std::string_view text) {
  std::vector<size_t> ends;
  size_t start = 0, word = 0;  // where the run and the word at hand began
  for (size_t at = 1; at < text.size(); ++at) {
    const char c = text[at - 1];
    if (c == '\n') {
      start = word = at;  // a new paragraph is shaped on its own anyway
      continue;
    }
    if (c == ' ') word = at;
    if (continuesByte(text[at])) continue;
    if ((c == ' ' && at - start >= kShapingRunBytes) ||
        (at - std::max(start, word) >= kWordRunBytes && graphemeBoundary(text, at, start))) {
      ends.push_back(at);
      start = at;
    }
  }
  return ends;
}

size_t layoutCut(std::string_view text, size_t from, size_t wanted) {
  const size_t end = from + wanted;
  for (size_t at = end; at > from + wanted / 2; --at)
    if (text[at - 1] == ' ') return at;
  for (size_t at = end; at > from + 1; --at)
    if (!continuesByte(text[at]) && graphemeBoundary(text, at, from)) return at;
  size_t at = end;  // one cluster all the way: at least not inside a character
  while (at < text.size() && continuesByte(text[at])) ++at;
  return at;
}

}  // namespace corvelo::markdown
