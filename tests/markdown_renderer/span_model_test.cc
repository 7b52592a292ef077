/*
 * Tests how MarkdownGenerator::buildWidgets turns markdown text into a list of MarkdownBlock
 * values. Each block holds an InlineSpan tree whose nodes carry text, an optional style and link,
 * or an embed whose view variant holds further spans for quotes, headings, lists, tables, code,
 * formulas and images. Every test builds blocks through the fixture with one default
 * MarkdownConfig. It then walks the tree with the fixture's helpers, which find the first text run
 * and unwrap single-child chains to reach an embedded view, and compares text, styles, start lines
 * and view fields against fixed expectations.
 */
#include <gtest/gtest.h>

#include "lib/markdown_renderer/markdown_generator.h"
#include "lib/markdown_renderer/markdown_parser.h"

namespace corvelo::markdown {
namespace {

class SpanModel : public ::testing::Test {
 protected:
  // A new generator is built on every call, so nothing parsed earlier in a test can affect a later
  // call; only the fixture's config is shared.
  std::vector<MarkdownBlock> blocks(const std::string& markdown) {
    return MarkdownGenerator().buildWidgets(markdown, config);
  }
  // The first text run (depth first) of a span.
  static const InlineSpan* firstRun(const InlineSpan& span) {
    // A node with an embed is never returned itself, but the loop below still searches its
    // children; the embed's own view is not entered.
    if (!span.embed && !span.text.empty()) return &span;
    for (const InlineSpan& child : span.children)
      if (auto* found = firstRun(child)) return found;
    return nullptr;
  }
  // The same, looking into quotes, headings and list items too.
  static const InlineSpan* firstRunDeep(const InlineSpan& span) {
    // Only these four view kinds are entered. Any other embed, such as a table, code block,
    // formula or image, ends this branch with nullptr, and an embedding node's own children are
    // not searched.
    if (span.embed) {
      const auto& view = span.embed->view;
      if (auto* quote = std::get_if<BlockquoteView>(&view)) return firstRunDeep(quote->content);
      if (auto* heading = std::get_if<HeadingView>(&view)) return firstRunDeep(heading->text);
      // Only the first item of a list is searched, so a run in a later item is never found.
      if (auto* list = std::get_if<ListView>(&view))
        return list->items.empty() ? nullptr : firstRunDeep(list->items.front());
      if (auto* item = std::get_if<ListItemView>(&view)) return firstRunDeep(item->text);
      return nullptr;
    }
    if (!span.text.empty()) return &span;
    for (const InlineSpan& child : span.children)
      if (auto* found = firstRunDeep(child)) return found;
    return nullptr;
  }
  template <typename View>
  static const View& embedOf(const InlineSpan& span) {
    // The walk steps down only while a node has exactly one child and no embed. A node with zero
    // or several children stops it, and the throw then fails the test instead of reading an absent
    // embed.
    const InlineSpan* s = &span;
    while (!s->embed && s->children.size() == 1) s = &s->children.front();
    if (!s->embed) throw std::runtime_error("no embed");
    // std::get throws bad_variant_access when the embed holds a different view, so a wrong
    // expectation fails loudly.
    return std::get<View>(s->embed->view);
  }
  // Default-constructed and shared by every blocks() call within one test.
  MarkdownConfig config;
};

TEST_F(SpanModel, EmptyContentGivesNoBlocks) { EXPECT_TRUE(blocks("").empty()); }

TEST_F(SpanModel, LineEndsParseAlike) {
  // LF, CRLF and lone CR must each split the text into the same three paragraphs.
  auto lf = blocks("a\n\nb\n\nc");
  auto crlf = blocks("a\r\n\r\nb\r\n\r\nc");
  auto cr = blocks("a\r\rb\r\rc");
  ASSERT_EQ(lf.size(), 3u);
  ASSERT_EQ(crlf.size(), 3u);
  ASSERT_EQ(cr.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lf[i].span.plainText(), crlf[i].span.plainText());
    EXPECT_EQ(lf[i].span.plainText(), cr[i].span.plainText());
    // Every paragraph carries the same 8-unit vertical margin, whichever line ending it came from.
    EXPECT_EQ(lf[i].margin, Insets::vertical(8));
  }
}

TEST_F(SpanModel, BlocksStartOnTheirOwnLines) {
  struct Case {
    const char* markdown;
    std::vector<int> lines;
  };
  const Case cases[] = {
      {"a\n\nb\n\n\nc", {0, 2, 5}},
      // The paragraph before a table it shares lines with had no line of its own (-1).
      {"x\n\na\n| h |\n| - |\n", {0, 2, 2}},
      {"a\n| h |\n| - |\n", {0, 0}},
      // The footnote section keeps the line of its first definition.
      {"x\n\n[^1]: n\n\ny[^1]\n", {0, 4, 2}},
  };
  for (const Case& c : cases) {
    std::vector<int> lines;
    for (const MarkdownBlock& block : blocks(c.markdown)) lines.push_back(block.startLine);
    EXPECT_EQ(lines, c.lines) << c.markdown;
  }
}

TEST_F(SpanModel, StyleCascade) {
  struct Case {
    std::string markdown;
    TextStyle expected;
  };
  // The colour expected on quoted text; reused below for a heading rule inside a quote.
  const Argb quoteGrey = 0xFF57606A;
  // Each expected style is compared whole, so any extra field set on the run fails the case. Every
  // run keeps the 16 base size. The level-4 heading changes weight and line height but not size,
  // and a nested quote keeps the same grey as a single one.
  const std::vector<Case> cases = {
      {"plain", {.fontSize = 16}},
      {"***both***", {.fontSize = 16, .fontWeight = 700, .italic = true}},
      {"~~gone~~", {.fontSize = 16, .decoration = TextDecoration::lineThrough}},
      {"#### four", {.fontSize = 16, .fontWeight = 700, .height = 1.25}},
      {"> quoted", {.fontSize = 16, .color = quoteGrey}},
      {"> > twice", {.fontSize = 16, .color = quoteGrey}},
      {"> **bold** in quote", {.fontSize = 16, .fontWeight = 700, .color = quoteGrey}},
      {"[link](http://a.b)",
       {.fontSize = 16, .color = 0xFF0969DA, .decoration = TextDecoration::underline}},
      {"- item", {.fontSize = 16}},
      {"`code`", {.fontSize = 16, .backgroundColor = 0xCCEFF1F3}},
  };
  for (const Case& c : cases) {
    auto b = blocks(c.markdown);
    // Each case must yield exactly one block, so b[0] holds the whole snippet.
    ASSERT_EQ(b.size(), 1u) << c.markdown;
    const InlineSpan* run = firstRunDeep(b[0].span);
    ASSERT_TRUE(run) << c.markdown;
    // A run with no style is compared as a default TextStyle.
    EXPECT_EQ(run->style.value_or(TextStyle{}), c.expected) << c.markdown;
  }
}

TEST_F(SpanModel, HeadingsOneToThreeHaveARule) {
  auto b = blocks("# one\n\n## two\n\n### three\n\n#### four");
  ASSERT_EQ(b.size(), 4u);
  // Levels 1 to 3 get a rule whose spacing falls by 1.2 per level: 4.8, 3.6, 2.4.
  EXPECT_DOUBLE_EQ(embedOf<HeadingView>(b[0].span).divider.space, 4.8);
  EXPECT_DOUBLE_EQ(embedOf<HeadingView>(b[1].span).divider.space, 3.6);
  EXPECT_DOUBLE_EQ(embedOf<HeadingView>(b[2].span).divider.space, 2.4);
  EXPECT_EQ(embedOf<HeadingView>(b[0].span).divider.color, 0xFFD7DDE3u);
  // Level 4 is not wrapped in a HeadingView at all; this also needs the paragraph to have at least
  // one child.
  EXPECT_FALSE(b[3].span.children.front().embed);
  const InlineSpan* h1 = firstRun(embedOf<HeadingView>(b[0].span).text);
  // The level-1 heading text is twice the 16 base size.
  EXPECT_EQ(h1->style->fontSize, 32);
}

TEST_F(SpanModel, HeadingInQuoteTakesTheQuoteColourForItsRule) {
  auto b = blocks("> # title");
  const auto& quote = embedOf<BlockquoteView>(b[0].span);
  // A heading inside a quote draws its rule in the quote's text colour rather than the 0xFFD7DDE3
  // used at top level.
  EXPECT_EQ(embedOf<HeadingView>(quote.content).divider.color, 0xFF57606Au);
}

TEST_F(SpanModel, OrderedListsCountFromTheirStart) {
  struct Case {
    std::string markdown;
    std::vector<int> indexes;
  };
  // Each index is the written number minus one: "1." gives 0, "0." gives -1 and "3." gives 2.
  for (const Case& c : std::vector<Case>{{"1. a\n2. b\n3. c", {0, 1, 2}},
                                          {"0. a\n1. b\n2. c", {-1, 0, 1}},
                                          {"3. a\n4. b", {2, 3}}}) {
    auto b = blocks(c.markdown);
    const auto& list = embedOf<ListView>(b[0].span);
    ASSERT_EQ(list.items.size(), c.indexes.size()) << c.markdown;
    for (size_t i = 0; i < c.indexes.size(); ++i) {
      const auto& item = std::get<ListItemView>(list.items[i].embed->view);
      EXPECT_EQ(item.marker, ListItemView::MarkerKind::ordered);
      EXPECT_EQ(item.index, c.indexes[i]) << c.markdown;
    }
  }
}

TEST_F(SpanModel, BulletShapesFollowDepth) {
  auto b = blocks("- a\n  - b\n    - c\n      - d");
  std::vector<BulletShape> shapes;
  const ListView* list = &embedOf<ListView>(b[0].span);
  // Each pass takes the first item of the current list and records its bullet. It then looks among
  // that item's direct children for a nested ListView, and the loop ends when there is none.
  while (list) {
    const auto& item = std::get<ListItemView>(list->items[0].embed->view);
    shapes.push_back(item.bullet);
    list = nullptr;
    for (const InlineSpan& child : item.text.children)
      if (child.embed)
        if (auto* inner = std::get_if<ListView>(&child.embed->view)) list = inner;
  }
  // The shapes cycle every three levels, so the fourth level comes back to disc.
  EXPECT_EQ(shapes, (std::vector<BulletShape>{BulletShape::disc, BulletShape::circle,
                                              BulletShape::square, BulletShape::disc}));
}

TEST_F(SpanModel, TaskItemsAndEmptyItems) {
  auto b = blocks("- [x] done\n- [ ] open\n-\n- [ ]");
  const auto& list = embedOf<ListView>(b[0].span);
  // Only three items are required, so the trailing "- [ ]" with no text is not checked.
  ASSERT_GE(list.items.size(), 3u);
  const auto& done = std::get<ListItemView>(list.items[0].embed->view);
  EXPECT_EQ(done.marker, ListItemView::MarkerKind::checkbox);
  EXPECT_TRUE(std::get<CheckboxView>(done.checkbox.embed->view).checked);
  // The box sits at offset 0, and the item text below excludes the "[x] " marker.
  EXPECT_DOUBLE_EQ(std::get<CheckboxView>(done.checkbox.embed->view).top, 0);
  EXPECT_EQ(done.text.plainText(), "done");
  const auto& open = std::get<ListItemView>(list.items[1].embed->view);
  EXPECT_FALSE(std::get<CheckboxView>(open.checkbox.embed->view).checked);
  EXPECT_EQ(std::get<ListItemView>(list.items[2].embed->view).text.plainText(), "");
}

TEST_F(SpanModel, RaggedTablesKeepTheHeadsColumnCount) {
  // The head defines three columns. The one-cell row is padded to three and the four-cell row is
  // cut to three. The delimiter row sets no alignment, centre and right for columns 1 to 3.
  auto b = blocks("| a | b | c |\n|---|:-:|--:|\n| 1 |\n| 1 | 2 | 3 | 4 |");
  const auto& table = embedOf<TableView>(b[0].span);
  EXPECT_EQ(table.headRows, 1);
  EXPECT_EQ(table.columns, 3);
  // rows includes the head row, so rows[1] is "| 1 |" and rows[2] is the four-cell row.
  ASSERT_EQ(table.rows.size(), 3u);
  for (const auto& row : table.rows) EXPECT_EQ(row.size(), 3u);
  EXPECT_EQ(table.rows[1][0]->text.plainText(), "1");
  EXPECT_EQ(table.rows[2][2]->align, CellAlign::right);
  // The head's cells are aligned as their columns; centred where a column names none.
  EXPECT_EQ(table.rows[0][0]->align, CellAlign::center);
  EXPECT_EQ(table.rows[0][1]->align, CellAlign::center);
  EXPECT_EQ(table.rows[0][2]->align, CellAlign::right);

  auto headOnly = blocks("| a | b |\n|---|---|");
  // A table with only a head and delimiter row still has its head row.
  EXPECT_EQ(embedOf<TableView>(headOnly[0].span).rows.size(), 1u);
}

TEST_F(SpanModel, CodeFenceLanguageAndLines) {
  struct Case {
    std::string markdown;
    std::string language;
    std::vector<std::string> lines;
    std::string code;
  };
  // code keeps the source exactly, every space plus a final newline, while lines() drops the first
  // line's surrounding spaces and keeps the second line's four leading spaces. The "objective-c"
  // fence yields language "c", and an empty fence gives no code and no lines.
  for (const Case& c : std::vector<Case>{
           {"```\necho hi\n```", "", {"echo hi"}, "echo hi\n"},
           {"```objective-c\nx\n```", "c", {"x"}, "x\n"},
           {"```py\n  a = 1   \n    b\n```", "py", {"a = 1", "    b"}, "  a = 1   \n    b\n"},
           {"```\n```", "", {}, ""}}) {
    auto b = blocks(c.markdown);
    const auto& code = embedOf<CodeBlockView>(b[0].span);
    EXPECT_EQ(code.language, c.language) << c.markdown;
    EXPECT_EQ(code.code, c.code) << c.markdown;
    std::vector<std::string> lines;
    for (const InlineSpan& line : code.lines()) lines.push_back(line.plainText());
    EXPECT_EQ(lines, c.lines) << c.markdown;
    // The plain lines shown before the highlighting arrives hold the same text.
    EXPECT_EQ(code.lineTexts(), c.lines) << c.markdown;
  }
}

// Records the fontSize of every styled node, depth first, including unset sizes as empty
// optionals; unstyled nodes add nothing.
void collectSizes(const InlineSpan& span, std::vector<std::optional<double>>& sizes) {
  if (span.style) sizes.push_back(span.style->fontSize);
  for (const InlineSpan& child : span.children) collectSizes(child, sizes);
}

TEST_F(SpanModel, HighlightedTokensKeepTheSizeOfTheCodeAroundThem) {
  auto b = blocks("```cpp\n#include <iostream>\nint main() { return 0; }\n```");
  const auto& code = embedOf<CodeBlockView>(b[0].span);
  std::vector<std::optional<double>> sizes;
  for (const InlineSpan& line : code.lines()) collectSizes(line, sizes);
  ASSERT_FALSE(sizes.empty());  // the keywords are styled
  // Every token style must leave the size unset so it inherits the block's size; the streamed
  // *size is only read when a size is present.
  for (const auto& size : sizes) EXPECT_FALSE(size) << *size;
}

TEST_F(SpanModel, LinksAreFollowedByASpaceAndMarkTheirRuns) {
  auto b = blocks("[site](https://x.y)z");
  const InlineSpan& p = b[0].span;
  // The generator adds a space after a link even when text follows at once, so "site" and "z" stay
  // apart.
  EXPECT_EQ(p.plainText(), "site z");
  EXPECT_EQ(firstRun(p)->link, "https://x.y");
}

TEST_F(SpanModel, ImagesKeepSourceAndAltAndKnowTheirLink) {
  auto b = blocks("![pic](img.png) [![in](b.png)](https://l.m)");
  std::vector<ImageView> images;
  // Collects every ImageView reachable through children, depth first. It does not look inside
  // other embeds' views, so images in the link must sit in the children tree.
  std::function<void(const InlineSpan&)> walk = [&](const InlineSpan& s) {
    if (s.embed)
      if (auto* image = std::get_if<ImageView>(&s.embed->view)) images.push_back(*image);
    for (auto& c : s.children) walk(c);
  };
  walk(b[0].span);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].src, "img.png");
  EXPECT_EQ(images[0].alt, "pic");
  EXPECT_FALSE(images[0].inLink);
  // The second image is wrapped in a link, so it is marked as inside one.
  EXPECT_TRUE(images[1].inLink);
}

TEST_F(SpanModel, UnknownTagsAndInlineHtmlShowAsText) {
  EXPECT_EQ(blocks("a <b>bold</b> c")[0].span.plainText(), "a <b>bold</b> c");
  auto footnote = blocks("Note[^1].\n\n[^1]: The text.");
  ASSERT_EQ(footnote.size(), 2u);
  // The footnote reference shows as its number, so "Note[^1]." reads "Note1.".
  EXPECT_EQ(footnote[0].span.plainText(), "Note1.");
  // The notes are a numbered list of their own, not one line of text.
  const auto& notes = embedOf<ListView>(footnote[1].span);
  ASSERT_EQ(notes.items.size(), 1u);
  const std::string note = std::get<ListItemView>(notes.items[0].embed->view).text.plainText();
  // rfind from position 0 checks that the note starts with its text followed by the U+21A9 return
  // arrow.
  EXPECT_EQ(note.rfind("The text.\u21A9", 0), 0u) << note;
}

TEST_F(SpanModel, DeepNestingIsCappedAndShowsTheRestAsText) {
  for (const std::string unit : {"> ", "- "}) {
    std::string markdown;
    // 5000 levels of quote or list markers; nesting is capped, yet the inner text must survive as
    // one block.
    for (int i = 0; i < 5000; ++i) markdown += unit;
    markdown += "deep";
    auto b = blocks(markdown);
    ASSERT_EQ(b.size(), 1u);
    // Searches the text, then quote content, the first list item and item text, then children,
    // returning true once "deep" appears anywhere on that path.
    std::function<bool(const InlineSpan&)> holdsDeep = [&](const InlineSpan& s) {
      if (s.text.find("deep") != std::string::npos) return true;
      if (s.embed) {
        const auto& view = s.embed->view;
        if (auto* quote = std::get_if<BlockquoteView>(&view)) return holdsDeep(quote->content);
        if (auto* list = std::get_if<ListView>(&view))
          return !list->items.empty() && holdsDeep(list->items.front());
        if (auto* item = std::get_if<ListItemView>(&view)) return holdsDeep(item->text);
      }
      for (const InlineSpan& child : s.children)
        if (holdsDeep(child)) return true;
      return false;
    };
    EXPECT_TRUE(holdsDeep(b[0].span)) << unit;
  }
  // 20000 unmatched brackets must still parse into one paragraph.
  std::string brackets(20000, '[');
  EXPECT_EQ(blocks(brackets).size(), 1u);
}

TEST_F(SpanModel, FormulaSpans) {
  auto b = blocks("x $a^2$ y\n\n$$b$$\n\n$$ $$");
  ASSERT_EQ(b.size(), 3u);
  // The paragraph's first child holds "x ", the formula and " y" in order, so the formula is child
  // 1.
  const auto& inlineFormula = embedOf<FormulaView>(b[0].span.children.front().children[1]);
  EXPECT_FALSE(inlineFormula.display);
  EXPECT_EQ(inlineFormula.tex, "a^2");
  EXPECT_TRUE(embedOf<FormulaView>(b[1].span).display);
}

TEST_F(SpanModel, FormulasInTableCellsAndLinksAreKept) {
  // The table's second column has a formula in its head cell and one in a body cell; the link text
  // holds a third.
  auto b = blocks("| h | $h^2$ |\n|---|---|\n| a | a $\\pi r^2$ b |\n\n[see $x_1$](https://a.example)");
  ASSERT_EQ(b.size(), 2u);
  const auto& table = embedOf<TableView>(b[0].span);
  const auto& cell = table.rows[1][1]->text;
  // The formula adds nothing to plain text, so the spaces on both sides of it remain as two.
  EXPECT_EQ(cell.plainText(), "a  b");
  EXPECT_EQ(embedOf<FormulaView>(table.rows[0][1]->text).tex, "h^2");
  std::function<const FormulaView*(const InlineSpan&)> formulaIn = [&](const InlineSpan& s) -> const FormulaView* {
    // The search stops at the first embed met, returning nullptr if that embed is not a formula.
    if (s.embed) return std::get_if<FormulaView>(&s.embed->view);
    for (const InlineSpan& child : s.children)
      if (auto* found = formulaIn(child)) return found;
    return nullptr;
  };
  ASSERT_TRUE(formulaIn(cell));
  EXPECT_EQ(formulaIn(cell)->tex, "\\pi r^2");
  ASSERT_TRUE(formulaIn(b[1].span));
  EXPECT_EQ(formulaIn(b[1].span)->tex, "x_1");
}

}  // namespace
}  // namespace corvelo::markdown
