// The three exports: their files byte for byte for a small document, the HTML converter's
// GitHub features, and what the user is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>

#include "corvelo_build_paths.h"
#include "lib/screens/markdown_editor/gfm_convert.h"
#include "lib/screens/markdown_editor/html_nesting_bound.h"
#include "lib/screens/markdown_editor/html_page.h"
#include "lib/screens/markdown_editor/html_sanitizer.h"
#include "lib/screens/markdown_editor/markdown_editor_state.h"
#include "screens/markdown_editor/temp_notebook.h"
#include "ui/app_texts.h"
#include "utils/settings_test_base.h"

namespace corvelo {
namespace {

using namespace std::chrono_literals;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ExportTest : public testing::SettingsTestBase {
 protected:
  // What the pages handed to the store as they went lands before the notebook goes.
  void TearDown() override { notebook.settle(); }
  std::unique_ptr<MarkdownEditorState> open(const std::string& title) {
    auto page = std::make_unique<MarkdownEditorState>(
        title, notebook.store, clipboard, field,
        MarkdownEditorState::Hooks{
            .redraw = [] {},
            .notice = [this](const EditorNotice& notice) { notices.push_back(notice); },
            .confirmDelete = []() -> Task<bool> { co_return true; },
            .chooseSavePath = [this](SaveFileRequest request) -> Task<std::optional<std::string>> {
              requests.push_back(request);
              if (cancel) co_return std::nullopt;
              co_return (folder / request.suggestedName).string();
            },
            .share = [](const std::string&) {}});
    page->start();
    notebook.settle();
    return page;
  }
  void type(MarkdownEditorState& page, const std::string& text) {
    field.setTextAndSelection(text, {0, 0});
    page.onContentChanged();
  }

  VirtualTime time;
  testing::TempNotebook notebook;
  MemoryClipboard clipboard;
  MemoryTextController field;
  std::filesystem::path folder = dir.path();
  std::vector<EditorNotice> notices;
  std::vector<SaveFileRequest> requests;
  bool cancel = false;
};

TEST_F(ExportTest, TheThreeFilesOfASmallDocument) {
  auto page = open("MDNew");
  type(*page, "# Hello\n\nSome **bold** text.\n");

  runUntilDone(page->exportToMarkdown());
  runUntilDone(page->exportToTxt());
  runUntilDone(page->exportToHtml());

  EXPECT_EQ(readFile(folder / "MDNew.md"), "# Hello\n\nSome **bold** text.\n");
  EXPECT_EQ(readFile(folder / "MDNew.txt"), "Hello\n\nSome bold text.\n");
  // The page as a browser is to get it, byte for byte.
  const std::string page_html = readFile(std::filesystem::path(CORVELO_SOURCE_DIR) /
                                         "tests/screens/markdown_editor/small_document.html");
  ASSERT_FALSE(page_html.empty());
  EXPECT_EQ(readFile(folder / "MDNew.html"), page_html);

  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].title, "markdown_editor.export.as_markdown");
  EXPECT_EQ(requests[0].extension, "md");
  EXPECT_EQ(requests[1].suggestedName, "MDNew.txt");
  EXPECT_EQ(requests[2].extension, "html");
  ASSERT_EQ(notices.size(), 2u) << "Markdown and HTML tell of the saved file, text does not";
  EXPECT_TRUE(notices[0].success);
  EXPECT_EQ(notices[0].title, "common.status.success");
  EXPECT_EQ(notices[0].duration, 1s);
}

// What was typed or formatted just before, within the autosave's delay, is in every export
// and in the preview.
TEST_F(ExportTest, EveryExportAndThePreviewTakeTheFieldsTextAtOnce) {
  auto page = open("MDNew");
  type(*page, "old");
  time.advance(500ms);
  type(*page, "new");
  runUntilDone(page->exportToHtml());
  runUntilDone(page->exportToMarkdown());
  runUntilDone(page->exportToTxt());
  const std::string html = readFile(folder / "MDNew.html");
  EXPECT_NE(html.find("<p>new</p>"), std::string::npos) << html;
  EXPECT_EQ(html.find("old"), std::string::npos);
  EXPECT_EQ(readFile(folder / "MDNew.md"), "new");
  EXPECT_EQ(readFile(folder / "MDNew.txt"), "new\n");
  type(*page, "newer");
  page->toggleEditMode();
  EXPECT_EQ(*page->sharedContent(), "newer") << "the preview shows the field's text";
}

TEST_F(ExportTest, TheTitleIsEscapedInThePageAndCleanedInTheFileName) {
  auto page = open("<b>\"Tom\" & 'Jerry'</b>");
  runUntilDone(page->exportToHtml());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].suggestedName, "bTom & 'Jerry'b.html");
  const std::string html = readFile(folder / requests[0].suggestedName);
  EXPECT_NE(html.find("<title>&lt;b&gt;&quot;Tom&quot; &amp; &#39;Jerry&#39;&lt;/b&gt;</title>"),
            std::string::npos);
}

TEST_F(ExportTest, CancellingWritesNothingAndFailuresAreTold) {
  auto page = open("MDNew");
  type(*page, "text");
  cancel = true;
  runUntilDone(page->exportToMarkdown());
  runUntilDone(page->exportToTxt());
  runUntilDone(page->exportToHtml());
  EXPECT_TRUE(notices.empty());
  EXPECT_FALSE(std::filesystem::exists(folder / "MDNew.md"));

  cancel = false;
  folder = dir.path() / "missing" / "folder";
  runUntilDone(page->exportToMarkdown());
  runUntilDone(page->exportToTxt());
  runUntilDone(page->exportToHtml());
  ASSERT_EQ(notices.size(), 3u);
  for (const EditorNotice& notice : notices) {
    EXPECT_FALSE(notice.success);
    EXPECT_EQ(notice.title, "common.status.error");
  }
  EXPECT_EQ(notices[0].message, "markdown_editor.messages.save_error");
  EXPECT_EQ(notices[1].message, "markdown_editor.export.failed");

  // In the user's words, the notice names the file that could not be written.
  testing::AppTexts texts;
  notices.clear();
  runUntilDone(page->exportToTxt());
  ASSERT_EQ(notices.size(), 1u);
  const std::string& told = notices[0].message;
  EXPECT_NE(told.find((folder / "MDNew.txt").string()), std::string::npos) << told;
  EXPECT_EQ(told.find("Failed to"), std::string::npos) << "GLib's own sentence stays out: " << told;
}

TEST(GfmConvert, GitHubFeaturesAndTheTagFilter) {
  struct Case {
    const char* markdown;
    std::vector<std::string> present;
    std::vector<std::string> absent = {};
  };
  const Case cases[] = {
      {"<script>alert(1)</script>\n\ntext <iframe src=x></iframe> <b>bold</b>",
       {"&lt;script&gt;alert(1)&lt;/script&gt;", "&lt;iframe src=x&gt;", "<b>bold</b>"},
       {"<script", "<iframe"}},
      {"# Intro\n\n## Intro\n\n### Hello, World!",
       {"<h1 id=\"intro\">", "<h2 id=\"intro-1\">", "<h3 id=\"hello-world\">Hello, World!</h3>"}},
      {"[run](javascript:alert(1)) [ok](https://x.y) ![i](data:text/html,x) "
       "![p](data:image/png;base64,AA)",
       {"<a>run</a>", "<a href=\"https://x.y\">ok</a>", "<img alt=\"i\">",
        "<img src=\"data:image/png;base64,AA\""},
       {"javascript:", "data:text"}},
      {"| a | b |\n|---|---|\n| 1 | 2 |", {"<table>", "<th>a</th>", "<td>2</td>"}},
      {"- [ ] open\n- [x] done", {"type=\"checkbox\"", "checked"}},
      {"~~gone~~", {"<del>gone</del>"}},
      {"see www.example.com now", {"<a href=\"http://www.example.com\">www.example.com</a>"}},
      {"Note[^1].\n\n[^1]: The note.", {"footnote", "The note."}},
      {"```cpp\nint x;\n```", {"<pre><code class=\"language-cpp\">int x;\n</code></pre>"}},
      {"> [!WARNING]\n> Mind the step.",
       {"<div class=\"markdown-alert markdown-alert-warning\">",
        "<p class=\"markdown-alert-title\">Warning</p>", "<p>Mind the step.</p>", "</div>"},
       {"[!WARNING]", "<blockquote>"}},
      {"> [!NOTEWORTHY]\n> plain quote", {"<blockquote>", "[!NOTEWORTHY]"}},
      {"Launch :rocket: :unknown: `:smile:`", {"Launch 🚀 :unknown:", "<code>:smile:</code>"}},
      {"colour `#0969DA` and `rgb(9, 105, 218)` but `#12345`",
       {"<code>#0969DA<span class=\"color-swatch\"", "background-color: #0969DA;",
        "<code>rgb(9, 105, 218)<span", "<code>#12345</code>"}},
  };
  for (const Case& c : cases) {
    const std::string html = markdownToHtml(c.markdown);
    for (const std::string& part : c.present)
      EXPECT_NE(html.find(part), std::string::npos)
          << c.markdown << "\n-> " << html << "\nwants " << part;
    for (const std::string& part : c.absent)
      EXPECT_EQ(html.find(part), std::string::npos)
          << c.markdown << "\n-> " << html << "\nhas " << part;
  }
}

TEST(HtmlSanitizer, KeepsWhatGitHubKeepsAndWritesItAsABrowserReadsIt) {
  struct Case {
    const char* html;
    const char* sanitized;
  };
  const Case cases[] = {
      // attributes that run script, also where a hand-written filter loses track of a tag
      {"<img src=x onerror=alert(1)>", "<img src=\"x\">"},
      {"<img src=x = onerror=alert(1)>", "<img src=\"x\">"},
      {"<b ONCLICK = \"go()\" class='k'>bold</b>", "<b class=\"k\">bold</b>"},
      {"<a href=\"java\nscript:alert(1)\" title=t>x</a>", "<a title=\"t\">x</a>"},
      {"<a href='&#106;avascript&colon;alert(1)'>x</a> <a href=\" &#x6A;avascript:x\">y</a>",
       "<a>x</a> <a>y</a>"},
      {"<a href=\"data:text/html,x\">d</a><img src=\"data:image/png;base64,AA\">",
       "<a>d</a><img src=\"data:image/png;base64,AA\">"},
      {"<p style=\"width: expression(alert(1))\" data-x=\"1\" aria-label=\"l\">s</p>",
       "<p data-x=\"1\" aria-label=\"l\">s</p>"},
      // elements that run script or hold another document go whole; unknown ones leave their
      // content
      {"<div>\n<script/x>alert(1)</script/x>\n</div>", "<div>\n\n</div>"},
      {"<form action=\"vbscript:x\"><button formaction=javascript:y>go</button></form>", "go"},
      {"<svg><a><animate attributeName=href values=javascript:alert(1) "
       "/><text>click</text></a></svg>after",
       "after"},
      {"<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>", ""},
      {"<iframe srcdoc=\"<b>\"></iframe><object data=x></object><style>b{}</style>ok", "ok"},
      {"<x-widget title=t>w</x-widget> <details open ontoggle=x><summary>s</summary></details>",
       "w <details open=\"\"><summary>s</summary></details>"},
      // comments go, ended where a browser ends them
      {"<a href=\"https://x.y/?on=1\">ok</a> <!-- <b onclick=x> --> </i>",
       "<a href=\"https://x.y/?on=1\">ok</a>  "},
      {"<!--><img src=x onerror=alert(1)>-->", "<img src=\"x\">--&gt;"},
      {"<!-- x --!><img src=x onerror=y> -->", "<img src=\"x\"> --&gt;"},
      {"<!x <!-- ><b>t</b>", "<b>t</b>"},
      {"<div title='\n\n<!-- ' onmouseover=alert(1) x=' -->'>in</div>",
       "<div title=\"\n\n&lt;!-- \">in</div>"},
      // text and attribute values escaped, so that every parser reads the output alike
      {"a < b > c & d <br/>", "a &lt; b &gt; c &amp; d <br>"},
      {"<span title='a\"b<c&amp;'>q\"</span>", "<span title=\"a&quot;b&lt;c&amp;\">q&quot;</span>"},
      {"<pre>\n\nx</pre>", "<pre>\n\nx</pre>"},
      {"<table><tr><td>1</td></tr></table>", "<table><tbody><tr><td>1</td></tr></tbody></table>"},
      {"<p>unclosed <em>emphasis", "<p>unclosed <em>emphasis</em></p>"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizeHtml(c.html), c.sanitized) << c.html;
}

size_t countOf(const std::string& text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A million nested elements crashed the export (the parser frees its tree recursively) after
// a parse of quadratic time: past the depth browsers nest to, the tags become their text. An
// rt nests as a div does outside a ruby, inside the paragraph its line makes.
TEST(HtmlExport, NestingOfAnyDepthConvertsAndKeepsEveryElement) {
  struct Nesting {
    std::string tag;
    size_t depth;
    size_t around = 0;  // elements the markdown puts around the tags
  };
  for (const Nesting& n :
       {Nesting{"div", 10}, Nesting{"div", 1000}, Nesting{"div", 100000}, Nesting{"div", 1000000},
        Nesting{"rt", 1000, 1}, Nesting{"rt", 300000, 1}}) {
    const std::string open = "<" + n.tag + ">", close = "</" + n.tag + ">";
    const std::string where = n.tag + " " + std::to_string(n.depth);
    std::string markdown;
    markdown.reserve(n.depth * (open.size() + close.size()) + 16);
    for (size_t i = 0; i < n.depth; ++i) markdown += open;
    markdown += "deep";
    for (size_t i = 0; i < n.depth; ++i) markdown += close;
    const std::string html = markdownToHtml(markdown);
    const size_t kept = std::min(n.depth, kMaxHtmlNesting - n.around);
    const std::string escapedOpen = "&lt;" + n.tag + "&gt;",
                      escapedClose = "&lt;/" + n.tag + "&gt;";
    EXPECT_EQ(countOf(html, open), kept) << where;
    EXPECT_EQ(countOf(html, close), kept) << where;
    EXPECT_EQ(countOf(html, escapedOpen), n.depth - kept) << where;
    EXPECT_EQ(countOf(html, escapedClose), n.depth - kept) << where;
    EXPECT_EQ(countOf(html, "deep"), 1u) << where;
    // The deepest element holds the text and the escaped rest, all closed in order.
    EXPECT_NE(html.find(open + (n.depth > kept ? escapedOpen : std::string("deep"))),
              std::string::npos)
        << where;
  }
}

TEST(HtmlNestingBound, CountsNoLowerThanAParserNests) {
  struct Case {
    const char* html;
    const char* bounded;  // at a depth of 2
  };
  const Case cases[] = {
      // closed in order: any number at depth 2
      {"<b>1</b><i>2</i><p><em>3</em></p>", "<b>1</b><i>2</i><p><em>3</em></p>"},
      // the third level and its end tag become text, whatever the end tags' case
      {"<div><div><div>x</DIV></div></div>", "<div><div>&lt;div>x&lt;/DIV></div></div>"},
      // an end tag closes only the element on top, so misnested ones count on
      {"<b><i></b></i><u><s>x</s></u>", "<b><i></b></i><u>&lt;s>x&lt;/s></u>"},
      {"<span></div><span></div><span>", "<span></div><span></div>&lt;span>"},
      // p and li end one of their kind left open; void elements open nothing
      {"<ul><li>a<li>b<li>c</ul>", "<ul><li>a<li>b<li>c</ul>"},
      {"<p>a<p>b<br><img src=x><hr><p>c", "<p>a<p>b<br><img src=x><hr><p>c"},
      // <div/> opens a div as a parser reads it
      {"<div/><div/><div/>", "<div/><div/>&lt;div/>"},
      // a ">" inside quotes does not end the tag; the quotes are what a tokenizer sees
      {"<a title='>'><b title=\"<i>\"><i>x</i></b></a>",
       "<a title='>'><b title=\"<i>\">&lt;i>x&lt;/i></b></a>"},
      {"<a title=x>y<b a=b=c/>", "<a title=x>y<b a=b=c/>"},
      // comments, declarations and instructions go, ended where a tokenizer ends them
      {"<!-- <div><div><div> -->ok", "ok"},
      {"<!--><div>a</div>", "<div>a</div>"},
      {"<!---><b>x</b> <!-- a --!> b --> c", "<b>x</b>  b --> c"},
      {"<!doctype html><?php x ?></ x><b>ok</b>", "<b>ok</b>"},
      {"<!-- --- ->---><i>i</i>", "<i>i</i>"},
      // a "<" that opens no tag is text; a tag the text ends inside is dropped
      {"a < b <3 </> c", "a &lt; b &lt;3  c"},
      {"x</", "x&lt;/"},
      {"ok<div title=\"open", "ok"},
      {"ok<!-- open", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(boundHtmlNesting(c.html, 2), c.bounded) << c.html;
}

TEST(HtmlNestingBound, ThePageStillReadsAsBefore) {
  // Within the depth the sanitiser writes what it wrote without the bound.
  const std::string html =
      "<table><tr><td><b>1</b></td></tr></table><details open><summary>s</summary>"
      "<p>t <em>e</em></p></details>";
  EXPECT_EQ(sanitizeHtml(html),
            "<table><tbody><tr><td><b>1</b></td></tr></tbody></table><details "
            "open=\"\"><summary>s</summary><p>t <em>e</em></p></details>");
}

TEST(GfmConvert, TheDocumentsHtmlRunsNoScriptThePagesOwnStays) {
  const std::string page = markdownToHtml(
      "Hi <img src=x onerror=alert(1)>\n\n<div onclick=\"x()\">\nblock\n</div>\n\n"
      "<!-- a remark -->\n\n# Title\n\n> [!TIP]\n> Try `#0969DA`.\n\nText[^1].\n\n[^1]: Foot.");
  for (const char* absent : {"onerror", "onclick", "<!--", "remark"})
    EXPECT_EQ(page.find(absent), std::string::npos) << page << "\nhas " << absent;
  for (const char* present :
       {"<img src=\"x\">", "<div>\nblock\n</div>", "<h1 id=\"title\">Title</h1>",
        "<div class=\"markdown-alert markdown-alert-tip\">",
        "<code>#0969DA<span class=\"color-swatch\" style=\"",
        "background-color: #0969DA;\"></span></code>", "href=\"#fn-1\"", "id=\"fn-1\""})
    EXPECT_NE(page.find(present), std::string::npos) << page << "\nwants " << present;
}

TEST(GfmConvert, FormulasReachThePageAsWrittenAndOnlyFormulas) {
  struct Case {
    const char* markdown;
    const char* html;  // what the page holds
  };
  const Case cases[] = {
      {"Inline $a_1 + b_2^* \\, c$ and *em*.",
       "<p>Inline $a_1 + b_2^* \\, c$ and <em>em</em>.</p>"},
      {"$$\n\\frac{1}{2} \\\\ x_{*}\n$$", "<p>$$\n\\frac{1}{2} \\\\ x_{*}\n$$</p>"},
      {"so \\(a+b\\) holds", "<p>so \\(a+b\\) holds</p>"},
      {"\\[\\begin{matrix} a \\\\ b \\end{matrix}\\]",
       "<p>\\[\\begin{matrix} a \\\\ b \\end{matrix}\\]</p>"},
      {"$x<y & z$", "<p>$x&lt;y &amp; z$</p>"},
      // not formulas where the renderer finds none: code, escapes, a lone sign
      {"`$x$` and `\\(y\\)`", "<p><code>$x$</code> and <code>\\(y\\)</code></p>"},
      {"```\n\\(x\\) $y$\n```", "<pre><code>\\(x\\) $y$\n</code></pre>"},
      {"\\$5 or \\$6",
       "<p><span class=\"tex2jax_ignore\">$</span>5 or <span "
       "class=\"tex2jax_ignore\">$</span>6</p>"},
      {"\\\\(x\\\\)",
       "<p><span class=\"tex2jax_ignore\">\\(</span>x<span "
       "class=\"tex2jax_ignore\">\\)</span></p>"},
      {"an unclosed \\( and (brackets)", "<p>an unclosed ( and (brackets)</p>"},
      {"[see](http://a.b/\\(x\\)) \\[not closed",
       "<p><a href=\"http://a.b/(x)\">see</a> [not closed</p>"},
  };
  for (const Case& c : cases)
    EXPECT_NE(markdownToHtml(c.markdown).find(c.html), std::string::npos)
        << c.markdown << "\n-> " << markdownToHtml(c.markdown) << "\nwants " << c.html;

  const std::string page = htmlPage("t", "x");
  EXPECT_NE(page.find(R"js(inlineMath: [["$", "$"], ["\\(", "\\)"]],)js"), std::string::npos)
      << page;
  EXPECT_NE(page.find(R"js(displayMath: [["$$", "$$"], ["\\[", "\\]"]],)js"), std::string::npos)
      << page;
  EXPECT_LT(page.find("window.MathJax = {"), page.find(kMathJaxUrl))
      << "configured before it loads";
}

// MathJax builds links, classes, ids and styles from a formula after the sanitiser has run:
// its Safe extension, in the page's configuration, is what keeps \href{javascript:...} from
// making a link that runs script. The formulas reach the page as written.
TEST(GfmConvert, ThePagesMathJaxLoadsItsSafeExtension) {
  const std::string markdown =
      "$\\href{javascript:alert(1)}{here}$ and \\(\\class{x}{y}\\)\n\n"
      "<div>\n$$\\style{color:red}{z} \\cssId{i}{w}$$\n</div>\n\n"
      "\\[\\require{action} \\unicode[Arial]{x41}\\]";
  const std::string page = htmlPage("t", markdown);
  for (const char* present :
       {"$\\href{javascript:alert(1)}{here}$", "\\(\\class{x}{y}\\)",
        "$$\\style{color:red}{z} \\cssId{i}{w}$$", "\\[\\require{action} \\unicode[Arial]{x41}\\]"})
    EXPECT_NE(page.find(present), std::string::npos) << page << "\nwants " << present;
  const size_t config = page.find("window.MathJax = {");
  ASSERT_NE(config, std::string::npos);
  const std::string head = page.substr(config, page.find(kMathJaxUrl) - config);
  for (const char* setting : {"extensions: [\"Safe.js\"]", "URLs: \"safe\"", "classes: \"none\"",
                              "cssIDs: \"none\"", "styles: \"none\"", "require: \"none\"",
                              "javascript: false", "vbscript: false", "data: false"})
    EXPECT_NE(head.find(setting), std::string::npos) << head << "\nwants " << setting;
}

TEST(GfmConvert, PlainTextKeepsTheWords) {
  EXPECT_EQ(markdownToPlainText("# Title\n\n- **one**\n- [two](http://x)\n"),
            "Title\n\n  - one\n  - two\n");
}

TEST(GfmConvert, PlainTextOfBlocksNestedThousandsDeepIsTheirText) {
  // cmark's plain-text renderer works the whole nesting's length at every node: 70,000 lists
  // in one line took over a minute. Deeper than the preview goes, the text stands flat.
  struct Case {
    const char* name;
    std::string markdown;
  };
  const auto repeated = [](std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  for (const Case& c : std::vector<Case>{
           {"lists in one line", repeated("1. ", 5000) + "deep words"},
           {"quotes", repeated("> ", 5000) + "deep words"},
           {"items on their own lines", [&] {
              std::string text;
              for (size_t i = 0; i < 600; ++i) text += std::string(2 * i, ' ') + "- level\n";
              return text + std::string(1200, ' ') + "- deep words\n";
            }()}}) {
    const std::string plain = markdownToPlainText(c.markdown);
    EXPECT_NE(plain.find("deep words"), std::string::npos) << c.name;
    EXPECT_LT(plain.size(), 16384u) << c.name << ": the nesting was rendered whole";
  }
  // Lists as deep as the preview shows keep their markers.
  const std::string shallow = markdownToPlainText(repeated("1. ", 10) + "x");
  size_t markers = 0;
  for (size_t at = shallow.find("1."); at != std::string::npos; at = shallow.find("1.", at + 1))
    ++markers;
  EXPECT_EQ(markers, 10u) << shallow;
}

TEST(GfmConvert, PlainTextOfNoncharactersIsStillUtf8) {
  // U+FFFE and U+FFFF came out as the lone bytes 0xFE and 0xFF.
  EXPECT_EQ(markdownToPlainText("a\xEF\xBF\xBE b\xEF\xBF\xBF"), "a\xEF\xBF\xBD b\xEF\xBF\xBD\n");
}

}  // namespace
}  // namespace corvelo
