// The editor's preview and its HTML export read the same markdown alike: alerts, emoji short
// codes, footnote references, the alignment of a table's head and the label of a code block.
#include <gtest/gtest.h>

#include <functional>

#include "lib/markdown_renderer/markdown_generator.h"
#include "lib/screens/markdown_editor/gfm_convert.h"

namespace corvelo::markdown {
namespace {

// The first embedded view of a kind, depth first.
template <typename View>
const View* findView(const InlineSpan& span) {
  // Checks the span's own embed before its children, so the match is the first in depth-first
  // preorder. A blockquote embed is searched through its content, because what a quote shows is
  // held there and not among the span's children. An embed of any other kind is not looked into;
  // the search goes on with the children.
  if (span.embed) {
    if (auto* view = std::get_if<View>(&span.embed->view)) return view;
    if (auto* quote = std::get_if<BlockquoteView>(&span.embed->view)) return findView<View>(quote->content);
  }
  for (const InlineSpan& child : span.children)
    if (auto* found = findView<View>(child)) return found;
  return nullptr;
}

// Finds the first plain run, one without an embed, whose own text equals the given text exactly,
// depth first. Embedded views are never entered, so a run inside a quote or a table is not found.
const InlineSpan* runOf(const InlineSpan& span, const std::string& text) {
  if (!span.embed && span.text == text) return &span;
  for (const InlineSpan& child : span.children)
    if (auto* found = runOf(child, text)) return found;
  return nullptr;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each case pairs a markdown source with one check. The check receives both the preview's first
// block and the whole exported HTML, so a single table states how the two outputs must read the
// same input.
TEST(PreviewAndExport, ReadTheGitHubAdditionsAlike) {
  struct Case {
    const char* what;
    std::string markdown;
    // Checks the preview's first block and the exported HTML.
    std::function<void(const InlineSpan& preview, const std::string& html)> agree;
  };
  const BlockquoteConfig plainQuote;
  // Builds the check for an alert of one kind. The export must carry the "markdown-alert-" class
  // and a paragraph ending in the title. The preview must show a quote coloured unlike a plain
  // one, starting with the title line and with no "[!" left. The inner lambda copies kind, title
  // and colour, and holds plainQuote by reference, which lives until the test ends.
  auto callout = [&](const char* kind, const char* title, Argb colour) {
    return [=, &plainQuote](const InlineSpan& preview, const std::string& html) {
      EXPECT_TRUE(contains(html, std::string("markdown-alert-") + kind)) << html;
      EXPECT_TRUE(contains(html, std::string(">") + title + "</p>")) << html;
      const auto* quote = findView<BlockquoteView>(preview);
      ASSERT_NE(quote, nullptr);
      EXPECT_EQ(quote->config.sideColor, colour);
      EXPECT_NE(quote->config.sideColor, plainQuote.sideColor);
      // rfind from position 0 can only match at the start, so for the note case the quote's text
      // must begin with "Note\n".
      EXPECT_EQ(quote->content.plainText().rfind(std::string(title) + "\n", 0), 0u) << quote->content.plainText();
      EXPECT_FALSE(contains(quote->content.plainText(), "[!")) << "the marker is not shown";
    };
  };
  // For input that is not an alert: there is no alert class in the export, the preview keeps the
  // default quote colour, and the marker text stays as typed.
  auto plainQuoteOf = [&](const char* shown) {
    return [=, &plainQuote](const InlineSpan& preview, const std::string& html) {
      EXPECT_FALSE(contains(html, "markdown-alert")) << html;
      const auto* quote = findView<BlockquoteView>(preview);
      ASSERT_NE(quote, nullptr);
      EXPECT_EQ(quote->config.sideColor, plainQuote.sideColor);
      EXPECT_TRUE(contains(quote->content.plainText(), shown)) << quote->content.plainText();
    };
  };
  // Requires the same characters in both outputs, so a short code is either replaced by its emoji
  // in both or left as written in both.
  auto text = [](const char* shown) {
    return [=](const InlineSpan& preview, const std::string& html) {
      EXPECT_TRUE(contains(html, shown)) << html;
      EXPECT_TRUE(contains(preview.plainText(), shown)) << preview.plainText();
    };
  };
  // Compares the alignment of each cell in the first row, in order, then looks for each expected
  // th opening in the page. With no colon in the separator, the preview centres the head cell
  // while the export writes a bare th.
  auto headAlign = [](std::vector<CellAlign> preview, std::vector<const char*> html) {
    return [=](const InlineSpan& span, const std::string& page) {
      const auto* table = findView<TableView>(span);
      ASSERT_NE(table, nullptr);
      ASSERT_EQ(table->rows.front().size(), preview.size());
      for (size_t i = 0; i < preview.size(); ++i) EXPECT_EQ(table->rows.front()[i]->align, preview[i]) << i;
      for (const char* th : html) EXPECT_TRUE(contains(page, th)) << th << " in " << page;
    };
  };
  const Case cases[] = {
      {"a note", "> [!NOTE]\n> Mind this.", callout("note", "Note", 0xFF0969DA)},
      {"a warning written in small letters", "> [!warning]\n> Hot.", callout("warning", "Warning", 0xFF9A6700)},
      {"a caution alone", "> [!CAUTION]", callout("caution", "Caution", 0xFFCF222E)},
      {"a marker with text on its line", "> [!NOTE] not alone\n> more", plainQuoteOf("[!NOTE] not alone")},
      {"a kind GitHub has not", "> [!FOO]\n> bar", plainQuoteOf("[!FOO]")},
      {"a short code", "I :smile: you :rocket:", text("I \xF0\x9F\x98\x84 you \xF0\x9F\x9A\x80")},
      {"an unknown short code", "a :nope: b", text("a :nope: b")},
      {"a short code in code", "`:smile:`", text(":smile:")},
      {"a table's head as its columns",
       "| a | b | c |\n|:--|:-:|--:|\n| 1 | 2 | 3 |",
       headAlign({CellAlign::left, CellAlign::center, CellAlign::right},
                 {"<th align=\"left\">a", "<th align=\"center\">b", "<th align=\"right\">c"})},
      {"a table's head without alignment", "| a |\n|---|\n| 1 |", headAlign({CellAlign::center}, {"<th>a"})},
      {"a code block naming no language", "```\nls -l\n```",
       [](const InlineSpan& preview, const std::string& html) {
         EXPECT_TRUE(contains(html, "<pre><code>ls -l")) << html;
         const auto* code = findView<CodeBlockView>(preview);
         ASSERT_NE(code, nullptr);
         EXPECT_EQ(code->language, "");
       }},
      {"a footnote reference", "Note[^1].\n\n[^1]: The text.",
       [](const InlineSpan& preview, const std::string& html) {
         EXPECT_TRUE(contains(html, "<sup class=\"footnote-ref\"><a href=\"#fn-1\"")) << html;
         // The mark reads "1" in the plain text, giving "Note1.". That run must link to the note's
         // anchor "#fn-1", be raised (rise above 0) and be smaller than 16.
         EXPECT_EQ(preview.plainText(), "Note1.");
         const InlineSpan* mark = runOf(preview, "1");
         ASSERT_NE(mark, nullptr);
         EXPECT_EQ(mark->link, "#fn-1");
         ASSERT_TRUE(mark->style && mark->style->rise && mark->style->fontSize);
         EXPECT_GT(*mark->style->rise, 0);
         EXPECT_LT(*mark->style->fontSize, 16);
       }},
  };
  MarkdownConfig config;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the first block is compared; for the footnote case the notes come in a later block.
    const auto blocks = MarkdownGenerator().buildWidgets(c.markdown, config);
    ASSERT_FALSE(blocks.empty());
    c.agree(blocks.front().span, markdownToHtml(c.markdown));
  }
}

// The notes at the end are a numbered list, one item a note, as the export's <ol>.
TEST(PreviewAndExport, ShowTheFootnotesAsANumberedList) {
  const std::string markdown = "One[^a] and two[^b].\n\n[^a]: First note.\n[^b]: Second note.";
  const auto blocks = MarkdownGenerator().buildWidgets(markdown, MarkdownConfig());
  // One block for the paragraph and one for the notes list, which must be the last block.
  ASSERT_EQ(blocks.size(), 2u);
  const auto* list = findView<ListView>(blocks.back().span);
  ASSERT_NE(list, nullptr) << blocks.back().span.plainText();
  ASSERT_EQ(list->items.size(), 2u);
  const char* notes[] = {"First note.", "Second note."};
  for (size_t i = 0; i < 2; ++i) {
    const auto* item = findView<ListItemView>(list->items[i]);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->marker, ListItemView::MarkerKind::ordered);
    // The item index is zero-based: the first note has index 0.
    EXPECT_EQ(item->index, static_cast<int>(i));
    EXPECT_TRUE(contains(item->text.plainText(), notes[i])) << item->text.plainText();
  }
  const std::string html = markdownToHtml(markdown);
  EXPECT_TRUE(contains(html, "<section class=\"footnotes\"")) << html;
  EXPECT_TRUE(contains(html, "<ol>")) << html;
}

}  // namespace
}  // namespace corvelo::markdown
