// The editor's pure text work: the toolbar's formatting, its layout, the list previews and
// the export file names.
#include <gtest/gtest.h>

#include "lib/screens/markdown_editor/document_text.h"
#include "lib/markdown_renderer/gfm_extras.h"
#include "lib/screens/markdown_editor/markdown_format.h"

namespace corvelo {
namespace {

// Searches the toolbar's list by name and throws, so a misspelt name in a case fails the test
// instead of reaching a missing button.
const FormatButton& button(std::string_view name) {
  for (const FormatButton& b : formatButtons())
    if (b.name == name) return b;
  throw std::logic_error("no button " + std::string(name));
}

// Builds the runs of multi-byte characters the cases need; a count of zero or less gives an empty
// string.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The caret lands at the selection's end plus the prefix's length, between the selected text and
// the suffix: selecting {4, 9} in "say hello now" and pressing bold gives 9 + 2 = 11, just before
// the closing "**".
TEST(MarkdownToolbar, ButtonsWrapTheSelectionAndLeaveTheCaretAfterIt) {
  struct Case {
    std::string text;
    TextSelection selection;
    std::string_view button;
    std::string want;
    // Expected caret position, counted in code points like the selection.
    long caret;
  };
  // The table button's prefix, 71 code points long, which is why inserting it after "x" puts the
  // caret at 1 + 71.
  const std::string table = "| Header 1 | Header 2 |\n|----------|----------|\n| Cell 1   | Cell 2   |";
  const Case cases[] = {
      {"say hello now", {4, 9}, "bold", "say **hello** now", 11},
      {"ab", {1, 1}, "bold", "a****b", 3},
      {"", {0, 0}, "link", "[](url)", 1},
      {"see", {0, 3}, "link", "[see](url)", 4},
      {"x", {1, 1}, "table", "x" + table, 1 + 71},
      {"one two", {4, 4}, "heading1", "one # two", 6},
      {"a\nb", {2, 3}, "heading3", "a\n### b", 7},
      {"code", {0, 4}, "code_block", "```\ncode\n```", 8},
      {"x", {0, 1}, "code", "`x`", 2},
      {"do", {0, 2}, "task_list", "- [ ] do", 8},
      {"q", {0, 0}, "quote", "> q", 2},
      {"gone", {0, 4}, "strikethrough", "~~gone~~", 6},
      {"it", {0, 2}, "italic", "*it*", 3},
      {"n", {0, 0}, "numbered_list", "1. n", 3},
      {"b", {0, 0}, "bullet_list", "- b", 2},
      // Offsets count code points: the marks land around the whole characters.
      {"日本語です", {1, 3}, "bold", "日**本語**です", 5},
      {"😀x", {1, 2}, "italic", "😀*x*", 3},
      // A selection made backwards is the same selection.
      {"say hello", {9, 4}, "bold", "say **hello**", 11},
      // Offsets past the end are held at the end.
      {"ab", {5, 9}, "code", "ab``", 3},
  };
  for (const Case& c : cases) {
    const FormatButton& b = button(c.button);
    auto out = applyFormat(c.text, c.selection, b.prefix, b.suffix);
    ASSERT_TRUE(out) << c.button << " on " << c.text;
    EXPECT_EQ(out->text, c.want) << c.button << " on " << c.text;
    EXPECT_EQ(out->selection, (TextSelection{c.caret, c.caret})) << c.button << " on " << c.text;
  }
  // A start of -1 marks no selection, and applyFormat then returns nothing rather than an edit.
  EXPECT_FALSE(applyFormat("ab", {-1, -1}, "**", "**")) << "no selection: nothing to wrap";
  EXPECT_FALSE(applyFormat("ab", {0, -1}, "**", "**"));
}

// The shown count is the width divided by 40, truncated and capped at the button count: 520 / 40 =
// 13, 519 / 40 = 12.9 gives 12, and negative widths give 0.
TEST(MarkdownToolbar, ShowsOneButtonPerFortyOfWidthAndTheRestInTheMenu) {
  struct Case { int width; size_t shown; };
  for (Case c : {Case{520, 13}, Case{1000, 13}, Case{519, 12}, Case{80, 2}, Case{40, 1},
                 Case{39, 0}, Case{0, 0}, Case{-5, 0}})
    EXPECT_EQ(visibleFormatButtons(c.width), c.shown) << c.width;
  // With twelve shown, only the last button, table, is left for the menu.
  EXPECT_EQ(formatButtons().back().name, "table") << "at 519 the menu holds the table button";
}

TEST(DocumentText, ListPreviewsDropTheMarksAndCutAtThirtyCharacters) {
  struct Case { std::string text, want; };
  const Case cases[] = {
      {"# Title", " Title"},
      {"**bold** and `code` [label](http://x.y) ![img](a.png) > q", "bold and code labelhttp://x.y ..."},
      {std::string(31, 'a'), std::string(30, 'a') + "..."},
      {std::string(30, 'a'), std::string(30, 'a')},
      {"line one\nline two", "line one\nline two"},
      {"#*_[]()`>!", ""},
      // Characters of three and four bytes: the cut falls between characters.
      {"字" + repeat("汉", 30), "字" + repeat("汉", 29) + "..."},
      {std::string(29, 'a') + "😀😀", std::string(29, 'a') + "😀..."},
      {"**" + repeat("é", 30) + "**", repeat("é", 30)},
  };
  for (const Case& c : cases) EXPECT_EQ(previewContent(c.text), c.want) << c.text;
  // The list reads only the start of a long document: enough when the row is made of it.
  const std::string marks(5000, '#');
  // For every byte prefix, mid-character cuts included, any head that previewFitsIn accepts must
  // give the same preview as the whole text, so callers may read only that head.
  for (const std::string& text : {std::string(40, 'a') + marks, marks + std::string(40, 'a'),
                                  "**" + repeat("é", 40), std::string(31, 'b') + "😀"}) {
    for (size_t start = 0; start <= text.size(); ++start) {
      const std::string_view head = std::string_view(text).substr(0, start);
      if (previewFitsIn(head)) ASSERT_EQ(previewContent(head), previewContent(text)) << start;
    }
    // The whole text must either be enough for previewFitsIn or give a preview shorter than the
    // 30-character cut plus its "...".
    EXPECT_TRUE(previewFitsIn(text) || previewContent(text).size() < 31);
  }
}

TEST(DocumentText, ExportFileNamesAreCleanedAndCutAtCodePoints) {
  struct Case { std::string title, want; };
  std::string longAscii(60, 'n');
  std::string longCjk = repeat("文", 60);
  std::string cjk49 = repeat("文", 49);
  const Case cases[] = {
      {"MDNew", "MDNew"},
      {"a<b>c:d\"e/f\\g|h?i*j", "abcdefghij"},
      {"  two   words\there \n", "two words here"},
      {longAscii, std::string(49, 'n') + "_"},
      {std::string(50, 'n'), std::string(50, 'n')},
      {longCjk, cjk49 + "_"},
      {"???", "MDNew"},
      {"bell\x07name", "bellname"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizeFileName(c.title), c.want) << c.title;
}

// Lookup is by the bare, case-sensitive name: "Smile", "smile:" and the empty string find nothing.
TEST(DocumentText, EmojiShortCodesAreFound) {
  for (const char* name : {"+1", "-1", "100", "smile", "smiley", "rocket", "tada", "white_check_mark", "zap", "x"})
    EXPECT_TRUE(markdown::emojiOfShortCode(name)) << name;
  EXPECT_EQ(*markdown::emojiOfShortCode("rocket"), "🚀");
  for (const char* name : {"", "nope", "Smile", "smile:"}) EXPECT_FALSE(markdown::emojiOfShortCode(name)) << name;
}

}  // namespace
}  // namespace corvelo
