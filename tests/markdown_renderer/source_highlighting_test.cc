/*
 * Checks that highlightLines splits source into one vector of HiNode per line, with grammar class
 * names and plain text for unknown languages. Also checks that convertHiNodes maps those nodes to
 * styled runs through a CodeTheme, with the block's colour taking precedence.
 */
#include "lib/markdown_renderer/source_highlighting.h"

#include <gtest/gtest.h>

#include "lib/markdown_renderer/code_block.h"

namespace corvelo::markdown {
namespace {

// Returns the class of the first top-level node whose text contains the token; children are not
// searched, and "<missing>" marks no match.
std::string classOf(const std::vector<HiNode>& line, const std::string& token) {
  for (const HiNode& node : line)
    if (node.text.find(token) != std::string::npos) return node.className;
  return "<missing>";
}

TEST(CodeHighlighter, GrammarsGiveTheStyleClassNames) {
  struct Case {
    std::string language, code, token, className;
  };
  for (const Case& c : std::vector<Case>{
           {"python", "def f(): return 'text'  # note", "def", "keyword"},
           {"py", "x = 'text'", "'text'", "string"},
           {"py", "# note", "# note", "comment"},
           {"c++", "int main() { return 42; }", "42", "number"},
           {"bash", "echo \"hi\"", "\"hi\"", "string"},
           {"json", "{\"a\": true}", "true", "literal"}}) {
    auto lines = highlightLines(c.code, c.language);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(classOf(lines[0], c.token), c.className) << c.language << ": " << c.code;
  }
}

// The trailing newline yields an empty third line; trailing space and tab are stripped while
// leading indentation stays.
TEST(CodeHighlighter, UnknownLanguageIsPlainAndLinesLoseTrailingSpace) {
  auto lines = highlightLines("alpha  \n  beta\t\n", "no-such-language");
  ASSERT_EQ(lines.size(), 3u);
  ASSERT_EQ(lines[0].size(), 1u);
  EXPECT_EQ(lines[0][0].className, "");
  EXPECT_EQ(lines[0][0].text, "alpha");
  EXPECT_EQ(lines[1][0].text, "  beta");
  EXPECT_TRUE(lines[2].empty());
}

// A keyword node with empty text and a string child must style the child as keyword. Unknown
// classes get no style, and a block colour overrides the theme's.
TEST(CodeHighlighter, TokensTakeTheOutermostKnownClassWithTheBlockStyleOver) {
  const CodeTheme& theme = a11yLightTheme();
  std::vector<HiNode> nodes = {
      HiNode{"", "plain ", {}},
      HiNode{"keyword", "", {HiNode{"string", "inner", {}}}},
      HiNode{"unknown", "x", {}}};
  const TextStyle block{.fontSize = 16, .color = 0xFF57606A};
  auto runs = convertHiNodes(nodes, block, theme);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_FALSE(runs[0].style);
  EXPECT_EQ(runs[1].style->color, 0xFF57606Au);  // the quote's grey wins over the theme
  EXPECT_EQ(runs[1].children[0].text, "inner");
  EXPECT_EQ(runs[1].children[0].style->fontSize, 16);
  EXPECT_FALSE(runs[2].style);

  auto plain = convertHiNodes(nodes, TextStyle{.fontSize = 16}, theme);
  EXPECT_EQ(plain[1].children[0].style->color, 0xFF7928A1u);  // keyword, not string
}

}  // namespace
}  // namespace corvelo::markdown
