#include "lib/screens/ai_chat/message_segments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace corvelo {
namespace {

std::vector<std::string> cut(std::string_view text, size_t target) {
  std::vector<std::string> out;
  for (auto part : messageSegments(text, target)) out.emplace_back(part);
  return out;
}

// As the text grows (by `step` bytes at a time), the cuts made so far stay; and the text after
// a cut is cut as the whole is, which lets a growing message cut again only its last segment.
void expectStableCuts(const std::string& text, size_t target, const std::vector<std::string>& parts,
                      size_t step) {
  for (size_t length = 0; length <= text.size(); length += step) {
    const auto grown = cut(std::string_view(text).substr(0, length), target);
    for (size_t i = 0; i + 1 < grown.size(); ++i) ASSERT_EQ(grown[i], parts[i]) << length;
  }
  size_t at = 0;
  for (size_t k = 0; k < parts.size(); at += parts[k].size(), ++k) {
    const std::vector<std::string> rest(parts.begin() + static_cast<long>(k), parts.end());
    EXPECT_EQ(cut(std::string_view(text).substr(at), target), rest) << "from segment " << k;
  }
}

// Paragraphs with fenced code, lists and display formulas (some holding blank lines) among them.
std::string longMessage(int paragraphs) {
  std::string text;
  for (int i = 0; i < paragraphs; ++i)
    text += "Paragraph " + std::to_string(i) + " with some words.\n\n" +
            (i % 5 == 0 ? "```\nint x = " + std::to_string(i) + ";\n\nreturn x;\n```\n\n" : "") +
            (i % 7 == 0 ? "- one\n- two\n\n" : "") + (i % 6 == 0 ? "$$\nx\n\ny\n$$\n\n" : "");
  return text;
}

TEST(MessageSegments, CutOnlyWhereTheNextBlockStandsAlone) {
  struct Case {
    std::string text;
    std::vector<std::string> segments;
  } cases[] = {
      {"para one is long\n\npara two", {"para one is long\n\n", "para two"}},
      {"short\n\nnext", {"short\n\nnext"}},  // below the target
      {"first paragraph\n\n\n\n# Heading", {"first paragraph\n\n\n\n", "# Heading"}},
      {"a long paragraph\n\n- an item", {"a long paragraph\n\n- an item"}},
      {"a long paragraph\n\n2. an item", {"a long paragraph\n\n2. an item"}},
      {"a long paragraph\n\n    indented code", {"a long paragraph\n\n    indented code"}},
      {"a long paragraph[^1]\n\n[^1]: its note", {"a long paragraph[^1]\n\n[^1]: its note"}},
      {"```\ncode code code\n\nstill code\n```\n\nafter",
       {"```\ncode code code\n\nstill code\n```\n\n", "after"}},
      {"```\n~~~\n\ninside\n```\n\nout", {"```\n~~~\n\ninside\n```\n\n", "out"}},
      {"$$\nx = y + z\n\nw\n$$\n\nafter", {"$$\nx = y + z\n\nw\n$$\n\n", "after"}},
      {"long enough text\n\n中文段落", {"long enough text\n\n", "中文段落"}},
      {"long enough text\n\n", {"long enough text\n\n"}},  // the next block has not begun
  };
  for (const auto& c : cases) EXPECT_EQ(cut(c.text, 10), c.segments) << c.text;
}

TEST(MessageSegments, AGrowingTextKeepsItsEarlierCuts) {
  const std::string text = longMessage(40);
  const auto whole = cut(text, 120);
  ASSERT_GT(whole.size(), 5u);
  for (size_t length = 0; length <= text.size(); ++length) {
    const auto parts = cut(std::string_view(text).substr(0, length), 120);
    std::string joined;
    for (const auto& p : parts) joined += p;
    ASSERT_EQ(joined, text.substr(0, length));
    // Every segment but the growing last one is already final.
    for (size_t i = 0; i + 1 < parts.size(); ++i) ASSERT_EQ(parts[i], whole[i]) << length;
  }
}

TEST(MessageSegments, TheTextAfterACutIsCutAsTheWholeIs) {
  // What lets a growing message cut again only its last segment.
  const std::string text = longMessage(30);
  const auto whole = cut(text, 100);
  ASSERT_GT(whole.size(), 5u);
  size_t at = 0;
  for (size_t k = 0; k < whole.size(); at += whole[k].size(), ++k) {
    const std::vector<std::string> rest(whole.begin() + static_cast<long>(k), whole.end());
    EXPECT_EQ(cut(std::string_view(text).substr(at), 100), rest) << "from segment " << k;
  }
}

TEST(MessageSegments, AParagraphThatRunsOnIsCutBetweenLinesOfPlainWords) {
  // Lines of words, a table and list items among them, and no blank line anywhere.
  std::string text;
  for (int i = 0; i < 60; ++i) {
    text += "Words of line " + std::to_string(i) + " go on\n";
    if (i % 10 == 5) text += "| a | b |\n| - | - |\n| c | d |\n- an item\n";
  }
  const auto parts = cut(text, 20);
  ASSERT_GT(parts.size(), 10u);
  std::string joined;
  for (const auto& p : parts) {
    joined += p;
    EXPECT_EQ(p.rfind("Words of line ", 0), 0u) << p;  // each starts with a line of words
    EXPECT_EQ(p.back(), '\n');
    const size_t lastLine = p.rfind('\n', p.size() - 2);
    EXPECT_EQ(p.substr(lastLine + 1, 6), "Words ") << "cut after a table row or an item";
  }
  EXPECT_EQ(joined, text);
  // Below the run-on length no cut; as the text grows, earlier cuts stay.
  EXPECT_EQ(cut(text.substr(0, 60), 20).size(), 1u);
  expectStableCuts(text, 20, parts, 7);
}

TEST(MessageSegments, ALineLongerThanASegmentIsCutInsideOnlyBetweenPlainWords) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyzabcdefghijklmn";  // 40
  struct Case {
    std::string text;
    std::vector<std::string> segments;
  } cases[] = {
      // Target 5: a line over 20 bytes is cut in its second ten.
      {letters, {letters.substr(0, 20), letters.substr(20)}},
      {"aaaa bbbb cccc dddd eeee ffff gggg", {"aaaa bbbb cccc dddd ", "eeee ffff gggg"}},
      {"ab cd ef\n" + letters, {"ab cd ef\n" + letters.substr(0, 20), letters.substr(20)}},
      {"aa `bb cc dd ee ff gg hh` ii jj kk ll mm", {"aa `bb cc dd ee ff gg hh` ii jj kk ll mm"}},
      {"ab $x+y+z+w+v+u+t+s+r$ cd ef gh ij kl mn", {"ab $x+y+z+w+v+u+t+s+r$ cd ef gh ij kl mn"}},
      {"ab **cd ef gh ij kl mn** op qr st uv wx", {"ab **cd ef gh ij kl mn** op qr st uv wx"}},
      {"ab [cd ef gh ij kl](u) mn op qr st uv wx", {"ab [cd ef gh ij kl](u) mn op qr st uv wx"}},
      {"ab | cd efghijklmnopqrstuvwxyz abcdefgh", {"ab | cd efghijklmnopqrstuvwxyz abcdefgh"}},
      {"  " + letters, {"  " + letters.substr(0, 18), letters.substr(18, 20), letters.substr(38)}},
      {"- " + letters, {"- " + letters}},                            // a list item
      {"    " + letters, {"    " + letters}},                        // indented code
      {"1234567890123456789012345", {"1234567890123456789012345"}},  // may open a list
      {"```\n" + letters + "\n```\n", {"```\n" + letters + "\n```\n"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cut(c.text, 5), c.segments) << c.text;
}

TEST(MessageSegments, ALongLineKeepsItsCutsAsItGrowsAndLeavesNoMarkOpen) {
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += "word" + std::to_string(i) + " `co de` $x_" + std::to_string(i) +
            "$ **bold** [link](u) plain words here ";
  const auto parts = cut(text, 50);
  ASSERT_GT(parts.size(), 20u);
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    joined += p;
    EXPECT_LE(p.size(), 4u * 50) << p;
    EXPECT_EQ(std::count(p.begin(), p.end(), '`') % 2, 0) << p;
    EXPECT_EQ(std::count(p.begin(), p.end(), '$') % 2, 0) << p;
    EXPECT_EQ(std::count(p.begin(), p.end(), '*') % 2, 0) << p;
    EXPECT_EQ(std::count(p.begin(), p.end(), '['), std::count(p.begin(), p.end(), ']')) << p;
    if (i > 0) {
      EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(p.front()))) << p;
    }
  }
  EXPECT_EQ(joined, text);
  expectStableCuts(text, 50, parts, 13);
}

}  // namespace
}  // namespace corvelo
