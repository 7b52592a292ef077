#include "lib/markdown_renderer/markdown_segments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvelo::markdown {
namespace {

// Each segment's bytes, with its head (if any) after a "^" in front.
std::vector<std::string> cut(std::string_view text, size_t target) {
  std::vector<std::string> out;
  for (const auto& s : markdownSegments(text, target)) {
    std::string part = std::string(text.substr(s.start, s.end - s.start));
    if (s.hasHead())
      part = std::string(text.substr(s.headStart, s.headEnd - s.headStart)) + "^" + part;
    out.push_back(part);
  }
  return out;
}

// As the text grows (by `step` bytes at a time), the cuts made so far stay; cutting it as it
// grows, or a few bytes of budget at a time, makes the same cuts as cutting it whole.
void expectStableCuts(const std::string& text, size_t target, size_t step) {
  const auto whole = markdownSegments(text, target);
  MarkdownSegmenter growing(target);
  for (size_t length = 0; length <= text.size(); length += step) {
    const std::string_view prefix = std::string_view(text).substr(0, length);
    const auto grown = markdownSegments(prefix, target);
    for (size_t i = 0; i + 1 < grown.size(); ++i) ASSERT_EQ(grown[i], whole[i]) << length;
    growing.advance(prefix);
  }
  growing.advance(text);
  EXPECT_EQ(growing.segments(), whole);
  MarkdownSegmenter sliced(target);
  while (!sliced.advance(text, 7)) {
  }
  EXPECT_EQ(sliced.segments(), whole);
}

TEST(MarkdownSegments, AfterBlankLinesCutsGoWhereTheNextBlockStandsAlone) {
  struct Case {
    std::string text;
    std::vector<std::string> segments;
  } cases[] = {
      {"para one is long\n\npara two\n", {"para one is long\n\n", "para two\n"}},
      {"short\n\nnext\n", {"short\n\nnext\n"}},  // below the target
      {"first paragraph\n\n\n\n# Heading\n", {"first paragraph\n\n\n\n", "# Heading\n"}},
      // A list or a number after a blank line begins a block of its own.
      {"a long paragraph\n\n- an item\n", {"a long paragraph\n\n", "- an item\n"}},
      {"a long paragraph\n\n2. an item\n", {"a long paragraph\n\n", "2. an item\n"}},
      // Indented text may go on with a list item, a definition serves the blocks before it.
      {"a long paragraph\n\n    indented\n", {"a long paragraph\n\n    indented\n"}},
      {"a long paragraph[^1]\n\n[^1]: its note\n", {"a long paragraph[^1]\n\n[^1]: its note\n"}},
      {"```\ncode code code\n\nstill code\n```\n\nafter\n",
       {"```\ncode code code\n\nstill code\n```\n\n", "after\n"}},
      {"````\n```\n\ninside\n````\n\nout\n", {"````\n```\n\ninside\n````\n\n", "out\n"}},
      {"$$\nx = y + z\n\nw\n$$\n\nafter\n", {"$$\nx = y + z\n\nw\n$$\n\n", "after\n"}},
      {"long enough text\n\n中文段落\n", {"long enough text\n\n", "中文段落\n"}},
      // Until the next block's line is there, nothing is cut before it.
      {"long enough text\n\nnext", {"long enough text\n\nnext"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cut(c.text, 10), c.segments) << c.text;
}

TEST(MarkdownSegments, WithoutBlankLinesLongRunsAreCutBetweenLinesItemsRowsAndCodeLines) {
  struct Case {
    std::string text;
    std::vector<std::string> segments;
  } cases[] = {
      // Target 10: cut once a segment holds 40 bytes.
      {"Words of line 0 go on\nWords of line 1 go on\nWords of line 2 go on\n",
       {"Words of line 0 go on\nWords of line 1 go on\n", "Words of line 2 go on\n"}},
      // Lines that start with a number, a parenthesis or a pipe are words too.
      {"1999 was a year of note\n2000 came after it\n2001 and so on\n",
       {"1999 was a year of note\n2000 came after it\n", "2001 and so on\n"}},
      {"(first) of the lines here\n(second) of the lines\n(third)\n",
       {"(first) of the lines here\n(second) of the lines\n", "(third)\n"}},
      // The items of a list, bulleted or numbered, between one item and the next.
      {"- the first item here\n- the second item\n- the third\n",
       {"- the first item here\n- the second item\n", "- the third\n"}},
      {"1. the first item here\n2. the second item\n3. the third\n",
       {"1. the first item here\n2. the second item\n", "3. the third\n"}},
      // A number that does not begin a list after a paragraph's line stays with it.
      {"a paragraph of some words\n2. goes on here and\n3. still on\n",
       {"a paragraph of some words\n2. goes on here and\n3. still on\n"}},
      // Nor does a line that underlines the paragraph or may be lazy text of a quote.
      {"a paragraph of some words\nand more of the words\n---\n",
       {"a paragraph of some words\nand more of the words\n---\n"}},
      {"> a quote of some words\nlazily going on here\nand on\n",
       {"> a quote of some words\nlazily going on here\nand on\n"}},
      // A table's rows, its head shown again above the rest.
      {"| a | b |\n| - | - |\n| 1 | 2 |\n| 3 | 4 |\n| 5 | 6 |\n| 7 | 8 |\n",
       {"| a | b |\n| - | - |\n| 1 | 2 |\n| 3 | 4 |\n",
        "| a | b |\n| - | - |\n^| 5 | 6 |\n| 7 | 8 |\n"}},
      // Not a table when the head's cells do not match: then plain lines.
      {"| a | b | c |\n| - | - |\n| 1 | 2 |\n| 3 | 4 |\n",
       {"| a | b | c |\n| - | - |\n| 1 | 2 |\n| 3 | 4 |\n"}},
      // Code, its opening fence shown again; never a formula.
      {"```js\nlet a = 1;\nlet b = 2;\nlet c = 3;\nlet d = 4;\nlet e = 5;\n```\n",
       {"```js\nlet a = 1;\nlet b = 2;\nlet c = 3;\nlet d = 4;\n", "```js\n^let e = 5;\n```\n"}},
      {"$$\na + b + c + d\na + b + c + d\na + b + c + d\n$$\n",
       {"$$\na + b + c + d\na + b + c + d\na + b + c + d\n$$\n"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cut(c.text, 10), c.segments) << c.text;
}

TEST(MarkdownSegments, ALongLineIsCutInsideBetweenCharactersOfAnyScript) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyzabcdefghijklmn";  // 40
  struct Case {
    std::string text;
    std::vector<std::string> segments;
  } cases[] = {
      // Target 5: a line over 20 bytes is cut in its second ten, after a space if there is one.
      {letters + "\n", {letters.substr(0, 20), letters.substr(20) + "\n"}},
      {"aaaa bbbb cccc dddd eeee ffff gggg\n", {"aaaa bbbb cccc dddd ", "eeee ffff gggg\n"}},
      {"- " + letters + "\n",
       {"- " + letters.substr(0, 18), letters.substr(18, 20), letters.substr(38) + "\n"}},
      // Chinese, cut between characters; accented letters and flags never inside.
      {"中文段落没有换行的文字继续中文\n", {"中文段落没有", "换行的文字继", "续中文\n"}},
      {"ééééééééééééééé\n", {"éééééééééé", "ééééé\n"}},
      {"🇫🇷🇩🇪🇮🇹🇪🇸🇫🇷🇩🇪🇮🇹🇪🇸\n", {"🇫🇷🇩🇪", "🇮🇹🇪🇸", "🇫🇷🇩🇪", "🇮🇹🇪🇸\n"}},
      // Where no mark is left open; a span longer than the room is cut anyway.
      {"ab $x+y$ cd `e f` gh **ij** kl mn op\n", {"ab $x+y$ cd `e f` ", "gh **ij** kl mn op\n"}},
      {"ab cd `ef gh ij kl mn op qr`\n", {"ab cd `ef gh ij kl ", "mn op qr`\n"}},
      // A number that would begin a list, a mark or a space never starts the rest.
      {"ab 1. cd 2. ef 3. gh 4. ij 5. kl 6.\n", {"ab 1. cd 2. ef 3. ", "gh 4. ij 5. kl 6.\n"}},
      // Code is never cut inside.
      {"    " + letters + "\n", {"    " + letters + "\n"}},
      {"```\n" + letters + "\n```\n", {"```\n" + letters + "\n```\n"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cut(c.text, 5), c.segments) << c.text;
}

// Shapes of long answers: every segment stays near the target whatever the script, the cuts
// stay as the text grows, and cutting in steps makes the same cuts.
TEST(MarkdownSegments, EveryShapeOfLongTextIsCutAndTheCutsStay) {
  std::string chinese, bullets, numbered, word, table = "| a | b |\n|---|---|\n", mixed;
  for (int i = 0; i < 400; ++i) {
    chinese += i % 9 == 8 ? "，" : "中文段落";
    bullets += "- item " + std::to_string(i) + "\n";
    numbered += std::to_string(1000 + i) + " was a year\n";
    for (int k = 0; k < 5; ++k) word += static_cast<char>('a' + (i + k) % 26);
    table += "| " + std::to_string(i) + " | x |\n";
    mixed += "word" + std::to_string(i) + " `co de` $x_" + std::to_string(i) +
             "$ **bold** [link](u) plain words here ";
  }
  for (const std::string* text : {&chinese, &bullets, &numbered, &word, &table, &mixed}) {
    const auto segments = markdownSegments(*text, 50);
    ASSERT_GT(segments.size(), 5u) << *text;
    for (const auto& s : segments) EXPECT_LE(s.end - s.start, 4u * 50 + 40) << *text;
    expectStableCuts(*text, 50, 37);
  }
}

TEST(MarkdownSegments, ASegmentsMarkdownIsItsHeadAndItsBytes) {
  const std::string text = "| a |\n| - |\n| 1 |\n| 2 |\n| 3 |\n| 4 |\n| 5 |\n| 6 |\n";
  const auto segments = markdownSegments(text, 3);
  ASSERT_GT(segments.size(), 1u);
  EXPECT_EQ(segmentMarkdown(text, segments[0]), text.substr(0, segments[0].end));
  EXPECT_EQ(segmentMarkdown(text, segments[1]),
            "| a |\n| - |\n" + text.substr(segments[1].start, segments[1].end - segments[1].start));
}

TEST(MarkdownSegments, ABlankLineBeforeAPlaceIsToldFromItsWhiteSpaceAlone) {
  const std::string word(1 << 20, 'x');
  struct Case {
    std::string text;
    size_t offset;
    bool blank;
  } cases[] = {
      {"", 0, true},              // nothing before
      {"a\n\nb", 3, true},       // an empty line
      {"a\n \t\nb", 5, true},    // white space only
      {"a\r\n\r\nb", 5, true},  // with carriage returns
      {"a\rb", 2, false},
      {"a\nb", 2, false},         // a line of text
      {"ab cd", 3, false},        // inside a line, after a space
      {word + "\nb", word.size() + 1, false},
      {word + "\n\nb", word.size() + 2, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(followsBlankLine(c.text, c.offset), c.blank) << c.text.substr(0, 12) << c.offset;
}

}  // namespace
}  // namespace corvelo::markdown
