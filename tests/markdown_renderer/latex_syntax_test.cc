/*
 * Tests how the markdown parser recognises LaTeX formulas delimited by `$`, `$$`, `\(`…`\)` and
 * `\[`…`\]`. Each test parses a text, walks the element tree for `latex` elements and compares
 * their content, inline flag and source text with expected values. The table-driven cases cover
 * pairing, line limits, escapes and code. Other tests cover unmatched openers, very long unclosed
 * input, and a `LatexMatcher` that remembers past searches, checked against a fresh matcher.
 */
#include "lib/markdown_renderer/latex_syntax.h"

#include <gtest/gtest.h>

#include <random>

#include "lib/markdown_renderer/markdown_parser.h"

namespace corvelo::markdown {
namespace {

// One found formula. `content` is the text between the delimiters, and `source` is the text
// including them. The defaulted `==` lets `EXPECT_EQ` compare whole vectors.
struct Formula {
  std::string content;
  bool isInline;
  std::string source;
  bool operator==(const Formula&) const = default;
};

// A pre-order, depth-first walk, so formulas come out in document order. Text nodes are skipped,
// and a `latex` element's children are walked too.
void collect(const Element& e, std::vector<Formula>& out) {
  if (e.isText) return;
  if (e.tag == "latex")
    out.push_back({e.attribute("content"), e.attribute("isInline") == "true", e.textContent()});
  for (const Element& child : e.children) collect(child, out);
}

// Parses the whole text and collects formulas from every block.
std::vector<Formula> formulasOf(const std::string& markdown) {
  std::vector<Formula> out;
  for (const Element& block : parseMarkdown(markdown).blocks) collect(block, out);
  return out;
}

struct LatexCase {
  const char* name;
  std::string markdown;
  std::vector<Formula> expected;
};

class LatexMatching : public ::testing::TestWithParam<LatexCase> {};

TEST_P(LatexMatching, FindsTheSameFormulasAsTheLazyPattern) {
  EXPECT_EQ(formulasOf(GetParam().markdown), GetParam().expected) << GetParam().markdown;
}

// In TwoPricesPair, the first `$` pairs with the next one on the same line, giving the content "5
// or ". In ThreeDollars, `$$` finds no `$$` closer, so a single `$` pair encloses the middle `$`.
INSTANTIATE_TEST_SUITE_P(
    Cases, LatexMatching,
    ::testing::Values(
        LatexCase{"InlineDollars", "The mass $E=mc^2$ here.", {{"E=mc^2", true, "$E=mc^2$"}}},
        LatexCase{"DisplayDollars", "$$\\sum_i x_i$$", {{"\\sum_i x_i", false, "$$\\sum_i x_i$$"}}},
        LatexCase{"DisplaySpansLines", "$$a\nb$$", {{"a\nb", false, "$$a\nb$$"}}},
        LatexCase{"InlineDoesNotSpanLines", "$a\nb$", {}},
        LatexCase{"TwoPricesPair", "costs $5 or $10", {{"5 or ", true, "$5 or $"}}},
        LatexCase{"ThreeDollars", "$$$", {{"$", true, "$$$"}}},
        LatexCase{"TwoDollarsStayText", "a $$ b", {}},
        LatexCase{"EscapedDollar", "a \\$5 and 6$", {}},
        LatexCase{"DollarsInFence", "```\n$x$\n```", {}},
        LatexCase{"DollarsInCodeSpan", "`$x$`", {}},
        LatexCase{"EarlierDollarPairsIntoSpan", "$a `b$ c`", {{"a `b", true, "$a `b$"}}},
        LatexCase{"ParenInline", "see \\(x^2\\) here", {{"x^2", true, "\\(x^2\\)"}}},
        LatexCase{"BracketDisplay", "\\[\\frac{1}{2}\\]", {{"\\frac{1}{2}", false, "\\[\\frac{1}{2}\\]"}}},
        LatexCase{"BracketSpansLines", "\\[a\n=b\\]", {{"a\n=b", false, "\\[a\n=b\\]"}}},
        LatexCase{"ParenDoesNotSpanLines", "\\(a\nb\\)", {}},
        LatexCase{"EscapedBackslashIsNoBracket", "\\\\(x\\\\)", {}},
        LatexCase{"FormulaBeatsEmphasis", "*a $b* c$", {{"b* c", true, "$b* c$"}}},
        LatexCase{"InsideLinkText", "[$x$](http://a.b)", {{"x", true, "$x$"}}},
        LatexCase{"TwoInOneLine", "$a$ and $b$", {{"a", true, "$a$"}, {"b", true, "$b$"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// An unmatched `\(` reads as an escaped parenthesis, losing its backslash, while a code span keeps
// its source bytes.
TEST(LatexSyntax, UnmatchedBracketIsAnEscapeAndCodeKeepsIt) {
  auto doc = parseMarkdown("a \\( b\n\n`\\(c\\)`");
  ASSERT_EQ(doc.blocks.size(), 2u);
  EXPECT_EQ(doc.blocks[0].textContent(), "a ( b");
  EXPECT_EQ(doc.blocks[1].textContent(), "\\(c\\)");
}

// One opener at the start is followed by 200000 bytes with a line end every 1000, so it is never
// closed.
TEST(LatexSyntax, LongUnclosedInputScansWithoutExhaustingTheStack) {
  std::string text(200000, 'x');
  text[0] = '$';
  for (size_t i = 1000; i < text.size(); i += 1000) text[i] = '\n';
  auto doc = parseMarkdown(text);
  std::vector<Formula> found;
  for (auto& b : doc.blocks) collect(b, found);
  EXPECT_TRUE(found.empty());
  // A closed formula of 100002 bytes must still be found as one formula.
  std::string closed = "$" + std::string(100000, 'y') + "$";
  EXPECT_EQ(formulasOf(closed).size(), 1u);
}

TEST(LatexSyntax, SentinelBytesInTheInputDoNotBecomeBrackets) {
  auto doc = parseMarkdown(std::string("a\x01x\x02 b"));
  ASSERT_EQ(doc.blocks.size(), 1u);
  EXPECT_EQ(doc.blocks[0].textContent(), "a\xEF\xBF\xBDx\xEF\xBF\xBD b");
}

// The matcher remembers where its searches for closers ended; a matcher that remembers nothing
// is the reference. Texts of openers, closers and line ends, walked as the parser walks them.
TEST(LatexSyntax, RememberedSearchesFindWhatAFreshSearchFinds) {
  const std::string alphabet = std::string("$$$a\n") + kOpenParen + kCloseParen + kOpenSquare +
                               kCloseSquare + '\n';
  // A fixed seed makes any failing text repeat from run to run.
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text(random() % 40, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    LatexMatcher remembering;
    // Positions advance as the parser does: past a match's length, or by one byte when nothing
    // matches.
    for (size_t pos = 0; pos < text.size();) {
      // A new matcher for each position carries no remembered state and serves as the reference.
      const auto expected = LatexMatcher().matchAt(text, pos);
      const auto found = remembering.matchAt(text, pos);
      ASSERT_EQ(found.has_value(), expected.has_value()) << text << " at " << pos;
      if (!found) {
        ++pos;
        continue;
      }
      ASSERT_EQ(found->source, expected->source) << text << " at " << pos;
      pos += found->length;
    }
  }
}

// Each paragraph of 20000 unclosed openers must stay text, and the blank line ends it, so `$x$`
// after it is still found.
TEST(LatexSyntax, ManyUnclosedOpenersStayTextAndTheNextParagraphStillMatches) {
  for (const std::string opener : {"\\[", "\\("}) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += opener;
    EXPECT_EQ(formulasOf(text + "\n\nafter $x$"), (std::vector<Formula>{{"x", true, "$x$"}}))
        << opener;
  }
}

}  // namespace
}  // namespace corvelo::markdown
