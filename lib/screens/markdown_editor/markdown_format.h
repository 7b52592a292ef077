#pragma once
// The formatting toolbar's buttons and what a button does to the editor's text: the
// selection wrapped in the button's prefix and suffix, the caret after the selected text.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace corvelo {

struct FormatButton {
  std::string_view name;        // widget name part and the tooltip key's last word
  std::string_view tooltipKey;  // under markdown.markdown_toolbar
  std::string_view prefix;
  std::string_view suffix;
  std::string_view icon;   // a themed symbolic icon, or empty for a glyph
  std::string_view glyph;  // the button's text when it has no icon
};

inline constexpr size_t kFormatButtonCount = 13;
const std::array<FormatButton, kFormatButtonCount>& formatButtons();

// Each button takes 40 of the toolbar's width; the ones that do not fit go to the overflow menu.
inline constexpr int kFormatButtonWidth = 40;
// How many buttons show in a row of the given width (the rest are in the menu).
size_t visibleFormatButtons(int width);

// Offsets in code points, as the editor field counts them; -1 when the field has none.
struct TextSelection {
  long start = -1;
  long end = -1;
  bool operator==(const TextSelection&) const = default;
};

struct FormattedText {
  std::string text;
  TextSelection selection;  // a caret: start == end
};

// Where a button's prefix and suffix go in a text of `length` code points: the prefix before
// code point `start`, the suffix before `end`, both of the text as it was; the caret after.
struct FormatEdit {
  long start = 0;
  long end = 0;
  TextSelection caret;
};
std::optional<FormatEdit> formatEdit(long length, TextSelection selection, std::string_view prefix);

// T[0,s) + prefix + T[s,e) + suffix + T[e,...) with the caret at s + |prefix| + |T[s,e)|.
// Nothing when the selection is missing; a reversed selection is taken in order and offsets
// past the end are held at the end.
std::optional<FormattedText> applyFormat(std::string_view text, TextSelection selection,
                                         std::string_view prefix, std::string_view suffix);

}  // namespace corvelo
