/*
 * Holds the toolbar's table of buttons and works out what a button's prefix and suffix make of the
 * editor's text. formatEdit works in code points, as the field does: it orders the selection,
 * holds both ends at the text's length and puts the caret just after the selected text, before the
 * suffix. applyFormat turns those offsets into byte offsets of the UTF-8 text and splices the
 * prefix and suffix around the selected bytes.
 */
#include "lib/screens/markdown_editor/markdown_format.h"

#include <algorithm>

#include "lib/screens/markdown_editor/document_text.h"

namespace corvelo {

const std::array<FormatButton, kFormatButtonCount>& formatButtons() {
  // Built once, on the first call; every view points at a literal, so it stays valid for the
  // program's life. The order is the toolbar's order, and the overflow menu takes the entries from
  // the end first, so the table goes there before the headings do.
  static const std::array<FormatButton, kFormatButtonCount> buttons{{
      {"heading3", "markdown.markdown_toolbar.heading3", "### ", "", "", "H3"},
      {"heading1", "markdown.markdown_toolbar.heading1", "# ", "", "", "H1"},
      {"bold", "markdown.markdown_toolbar.bold", "**", "**", "format-text-bold-symbolic", ""},
      {"italic", "markdown.markdown_toolbar.italic", "*", "*", "format-text-italic-symbolic", ""},
      {"strikethrough", "markdown.markdown_toolbar.strikethrough", "~~", "~~",
       "format-text-strikethrough-symbolic", ""},
      {"code_block", "markdown.markdown_toolbar.code_block", "```\n", "\n```", "", "{ }"},
      {"code", "markdown.markdown_toolbar.code", "`", "`", "", "</>"},
      {"numbered_list", "markdown.markdown_toolbar.numbered_list", "1. ", "",
       "view-list-ordered-symbolic", ""},
      {"bullet_list", "markdown.markdown_toolbar.bullet_list", "- ", "", "view-list-bullet-symbolic",
       ""},
      {"task_list", "markdown.markdown_toolbar.task_list", "- [ ] ", "", "checkbox-checked-symbolic",
       ""},
      {"quote", "markdown.markdown_toolbar.quote", "> ", "", "format-indent-more-symbolic", ""},
      {"link", "markdown.markdown_toolbar.link", "[", "](url)", "insert-link-symbolic", ""},
      {"table", "markdown.markdown_toolbar.table",
       "| Header 1 | Header 2 |\n|----------|----------|\n| Cell 1   | Cell 2   |", "",
       "view-grid-symbolic", ""},
  }};
  return buttons;
}

size_t visibleFormatButtons(int width) {
  // The guard matters: a negative width divided by 40 and cast to size_t would become huge and the
  // min would then show all 13.
  if (width <= 0) return 0;
  // Example: width 130 gives 130 / 40 = 3 buttons; width 600 gives 15, held at 13.
  return std::min<size_t>(static_cast<size_t>(width / kFormatButtonWidth), kFormatButtonCount);
}

std::optional<FormatEdit> formatEdit(long length, TextSelection selection,
                                     std::string_view prefix) {
  // Either end at -1 means the field has no selection, so nothing is changed.
  if (selection.start < 0 || selection.end < 0) return std::nullopt;
  FormatEdit edit;
  // Example: selection {8, 3} in a text of 5 code points gives start 3 and end 5.
  edit.start = std::min(std::min(selection.start, selection.end), length);
  edit.end = std::min(std::max(selection.start, selection.end), length);
  // The prefix is counted in code points, not bytes, because the caret is a field offset; end 5
  // with the prefix "**" puts the caret at 7, just before the suffix.
  const long caret = edit.end + static_cast<long>(codePointCount(prefix));
  edit.caret = {caret, caret};
  return edit;
}

std::optional<FormattedText> applyFormat(std::string_view text, TextSelection selection,
                                         std::string_view prefix, std::string_view suffix) {
  const auto edit = formatEdit(static_cast<long>(codePointCount(text)), selection, prefix);
  if (!edit) return std::nullopt;
  // The offsets are code points but the text is UTF-8 bytes, so both ends are turned into byte
  // offsets before any substr.
  const size_t sByte = byteOffsetOfCodePoint(text, static_cast<size_t>(edit->start));
  const size_t eByte = byteOffsetOfCodePoint(text, static_cast<size_t>(edit->end));
  FormattedText out;
  out.text.reserve(text.size() + prefix.size() + suffix.size());
  out.text.append(text.substr(0, sByte));
  out.text.append(prefix);
  out.text.append(text.substr(sByte, eByte - sByte));
  out.text.append(suffix);
  out.text.append(text.substr(eByte));
  out.selection = edit->caret;
  return out;
}

}  // namespace corvelo
