#include "lib/ui/display_breaks.h"

#include <glib.h>

namespace corvelo::ui {
namespace {

bool isBreakPoint(char32_t c) {
  return c == 0x200B || g_unichar_isspace(c);
}

bool isRegionalIndicator(char32_t c) {
  return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// Whether c may begin a new character on the screen after `previous`: not a combining mark, a
// joiner or what a joiner joins, a skin-tone modifier, or the second half of a flag (after an
// odd number of flag halves).
bool startsCluster(char32_t previous, char32_t c, size_t flagHalvesBefore) {
  if (g_unichar_ismark(c) || c == 0x200D || previous == 0x200D) return false;
  if (c >= 0x1F3FB && c <= 0x1F3FF) return false;
  if (isRegionalIndicator(c) && flagHalvesBefore % 2 == 1) return false;
  // Hangul syllables written as separate jamo.
  if (c >= 0x1160 && c <= 0x11FF && previous >= 0x1100 && previous <= 0x11FF) return false;
  return true;
}

}  // namespace

std::vector<DisplayBreak> DisplayBreakScanner::breaksIn(std::string_view piece) {
  std::vector<DisplayBreak> breaks;
  for (size_t i = 0; i < piece.size();) {
    const auto byte = static_cast<unsigned char>(piece[i]);
    char32_t c;
    size_t length = 1;
    if (byte < 0x80) {
      c = byte;
    } else {
      c = g_utf8_get_char(piece.data() + i);
      length = static_cast<size_t>(g_utf8_next_char(piece.data() + i) - (piece.data() + i));
    }
    if (c == '\n') {
      run_ = line_ = 0;
    } else if (isBreakPoint(c)) {
      run_ = 0;
      ++line_;
    } else if (line_ >= lineEvery_ && (run_ == 0 || run_ >= every_) &&
               startsCluster(previous_, c, flagHalves_)) {
      breaks.push_back({i, kDisplayLineEnd});
      run_ = line_ = 1;
    } else if (run_ >= every_ && startsCluster(previous_, c, flagHalves_)) {
      breaks.push_back({i, kDisplayBreak});
      run_ = 1;
      ++line_;
    } else {
      ++run_;
      ++line_;
    }
    flagHalves_ = isRegionalIndicator(c) ? flagHalves_ + 1 : 0;
    previous_ = c;
    i += length;
  }
  return breaks;
}

}  // namespace corvelo::ui
