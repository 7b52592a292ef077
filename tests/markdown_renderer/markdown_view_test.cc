#include "lib/markdown_renderer/markdown_view.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "lib/controllers/gtk_theme_applier.h"
#include "lib/core/async/run_until_done.h"
#include "lib/controllers/theme_data.h"
#include "lib/markdown_renderer/code_wrapper.h"
#include "lib/markdown_renderer/markdown_document.h"
#include "lib/markdown_renderer/code_lines_view.h"
#include "lib/markdown_renderer/text_box.h"
#include "lib/markdown_renderer/typeset_formula.h"
#include "lib/utils/app_translations.h"
#include "fixtures/clipboard_turn.h"

namespace corvelo::markdown {
namespace {

void collect(Gtk::Widget& widget, std::vector<Gtk::Widget*>& out) {
  out.push_back(&widget);
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
    for (Gtk::Widget* child : container->get_children()) collect(*child, out);
}

template <typename W = Gtk::Widget>
std::vector<W*> find(Gtk::Widget& root, const std::string& name = "") {
  std::vector<Gtk::Widget*> all;
  collect(root, all);
  std::vector<W*> out;
  for (Gtk::Widget* w : all)
    if (auto* typed = dynamic_cast<W*>(w); typed && (name.empty() || w->get_name() == name))
      out.push_back(typed);
  return out;
}

// Every text of a view in document order: its text boxes and the lines of its code blocks.
std::vector<std::string> textsOf(MarkdownView& view) {
  std::vector<std::string> out;
  std::function<void(LayoutBox&)> walk = [&](LayoutBox& box) {
    if (auto* text = dynamic_cast<TextBox*>(&box)) out.push_back(text->text());
    if (Gtk::Widget* widget = box.hostedWidget())
      for (auto* lines : find<CodeLinesView>(*widget)) out.push_back(lines->text());
    box.forEachChild(walk);
  };
  for (size_t i = 0; i < view.document().blockCount(); ++i) walk(view.document().block(i));
  return out;
}

void drain(Gtk::Container& window) {
  for (int i = 0; i < 1000 && Gtk::Main::events_pending(); ++i) Gtk::Main::iteration(false);
  // The frame clock may not have laid out yet: do it now.
  window.check_resize();
}

// How far from the page's background the most different pixel of a band of rows is (0..255).
int inkIn(const Glib::RefPtr<Gdk::Pixbuf>& picture, int top, int bottom) {
  const guint8* pixels = picture->get_pixels();
  const int stride = picture->get_rowstride(), channels = picture->get_n_channels();
  const guint8* background = pixels;  // the top left corner is page background
  int most = 0;
  for (int y = std::max(0, top); y < std::min(bottom, picture->get_height()); ++y)
    for (int x = 0; x < picture->get_width(); ++x) {
      const guint8* p = pixels + y * stride + x * channels;
      for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(p[c] - background[c]));
    }
  return most;
}

// The brightest and the darkest grey level in a band of rows.
std::pair<int, int> brightestAndDarkest(const Glib::RefPtr<Gdk::Pixbuf>& picture, int top,
                                        int bottom) {
  const guint8* pixels = picture->get_pixels();
  const int stride = picture->get_rowstride(), channels = picture->get_n_channels();
  int brightest = 0, darkest = 255;
  for (int y = std::max(0, top); y < std::min(bottom, picture->get_height()); ++y)
    for (int x = 0; x < picture->get_width(); ++x) {
      const guint8* p = pixels + y * stride + x * channels;
      const int grey = (p[0] + p[1] + p[2]) / 3;
      brightest = std::max(brightest, grey);
      darkest = std::min(darkest, grey);
    }
  return {brightest, darkest};
}

// How many pixels are within 12 of a colour in every channel.
int pixelsLike(const Glib::RefPtr<Gdk::Pixbuf>& picture, int r, int g, int b) {
  const guint8* pixels = picture->get_pixels();
  const int stride = picture->get_rowstride(), channels = picture->get_n_channels();
  int count = 0;
  for (int y = 0; y < picture->get_height(); ++y)
    for (int x = 0; x < picture->get_width(); ++x) {
      const guint8* p = pixels + y * stride + x * channels;
      if (std::abs(p[0] - r) <= 12 && std::abs(p[1] - g) <= 12 && std::abs(p[2] - b) <= 12) ++count;
    }
  return count;
}

// A one-colour PNG picture as a data URI.
std::string dataPicture(int width, int height, guint32 rgba) {
  auto picture = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, width, height);
  picture->fill(rgba);
  gchar* buffer = nullptr;
  gsize size = 0;
  picture->save_to_buffer(buffer, size, "png");
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(buffer), size);
  std::string uri = std::string("data:image/png;base64,") + text;
  g_free(text);
  g_free(buffer);
  return uri;
}

class MarkdownViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    Gtk::Main::init_gtkmm_internals();
    setTheme(ThemeMode::light);
    window = std::make_unique<Gtk::OffscreenWindow>();
    box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    box->set_size_request(600, -1);
    view = Gtk::make_managed<MarkdownView>();
    box->pack_start(*view, Gtk::PACK_SHRINK);
    window->add(*box);
    window->show_all();
  }
  void setTheme(ThemeMode mode) {
    theme.changeThemeMode(mode);
    theme.changeTheme(ThemeData::of(*findColorScheme("blueM3"), mode));
  }
  void drain() { markdown::drain(*window); }
  // The view drawn as it would be on screen, and the band of rows block `i` takes in it.
  Glib::RefPtr<Gdk::Pixbuf> picture() {
    drain();
    const int width = box->get_allocated_width(), height = box->get_allocated_height();
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, width, height);
    auto cr = Cairo::Context::create(surface);
    auto background = window->get_style_context();
    background->render_background(cr, 0, 0, width, height);
    gtk_widget_draw(GTK_WIDGET(box->gobj()), cr->cobj());
    return Gdk::Pixbuf::create(surface, 0, 0, width, height);
  }
  std::pair<int, int> rowsOf(size_t i) {
    int x = 0, y = 0;
    view->document().translate_coordinates(*box, 0, 0, x, y);
    LayoutBox& root = view->document().block(i);
    return {y + static_cast<int>(root.y()), y + static_cast<int>(root.y() + root.height())};
  }
  GtkThemeApplier theme;
  std::unique_ptr<Gtk::OffscreenWindow> window;
  Gtk::Box* box = nullptr;
  MarkdownView* view = nullptr;
};

TEST_F(MarkdownViewTest, EveryBlockKindRendersInk) {
  view->setMarkdown(
      "# Title\n\npara **b** $x$\n\n- a\n- [x] b\n\n1. one\n\n> quote\n\n```js\nlet a = 1;\n```\n\n"
      "| h | i |\n|---|---|\n| 1 | 2 |\n\n$$y$$\n\n---\n\n![alt](no-scheme.png)\n");
  auto shot = picture();
  ASSERT_TRUE(shot);
  ASSERT_EQ(view->blockCount(), 10u);
  const char* kinds[] = {"heading", "paragraph", "bullets", "numbers", "quote",
                         "code",    "table",     "display formula", "rule", "image"};
  for (size_t i = 0; i < view->blockCount(); ++i) {
    const auto [top, bottom] = rowsOf(i);
    EXPECT_GT(bottom, top) << kinds[i];
    EXPECT_GT(inkIn(shot, top, bottom), 40) << kinds[i] << " drew nothing";
  }
  EXPECT_EQ(find<CodeWrapper>(*view).size(), 1u);
  // Blocks lie one below the other, 8 apart at least.
  for (size_t i = 1; i < view->blockCount(); ++i)
    EXPECT_GE(rowsOf(i).first, rowsOf(i - 1).second + 16) << kinds[i];
}

// The columns of a band of rows that hold ink: far from the page's background.
std::vector<int> inkedColumns(const Glib::RefPtr<Gdk::Pixbuf>& picture, int top, int bottom) {
  const guint8* pixels = picture->get_pixels();
  const int stride = picture->get_rowstride(), channels = picture->get_n_channels();
  std::vector<int> columns;
  for (int x = 0; x < picture->get_width(); ++x) {
    for (int y = std::max(0, top); y < std::min(bottom, picture->get_height()); ++y) {
      const guint8* p = pixels + y * stride + x * channels;
      if (std::abs(p[0] - pixels[0]) + std::abs(p[1] - pixels[1]) + std::abs(p[2] - pixels[2]) > 200) {
        columns.push_back(x);
        break;
      }
    }
  }
  return columns;
}

// The widest run of columns without ink between the first and the last inked column of a
// band, and the column where the ink goes on after it.
std::pair<int, int> widestGap(const Glib::RefPtr<Gdk::Pixbuf>& picture, int top, int bottom) {
  const std::vector<int> columns = inkedColumns(picture, top, bottom);
  int widest = 0, after = -1;
  for (size_t i = 1; i < columns.size(); ++i)
    if (columns[i] - columns[i - 1] - 1 > widest) {
      widest = columns[i] - columns[i - 1] - 1;
      after = columns[i];
    }
  return {widest, after};
}

// The number stands apart from the item's text, and whole: a list whose numbers are wider
// than the marker column widens it rather than cutting them at the left.
TEST_F(MarkdownViewTest, AnOrderedItemsNumberStandsApartFromItsText) {
  struct Case {
    const char* item;
    const char* number;  // the same, as the text of a paragraph
  };
  for (const Case& c : {Case{"1. first", "1\\."}, Case{"9. nine", "9\\."},
                        Case{"10. tenth", "10\\."}, Case{"40020. wide", "40020\\."},
                        Case{"123456789. widest", "123456789\\."}}) {
    SCOPED_TRACE(c.item);
    view->setMarkdown(c.number);
    auto alone = picture();
    const auto [paragraphTop, paragraphBottom] = rowsOf(0);
    const std::vector<int> inked = inkedColumns(alone, paragraphTop, paragraphBottom);
    ASSERT_FALSE(inked.empty());
    const int numberEnd = inked.back();
    view->setMarkdown(c.item);
    auto shot = picture();
    const auto [top, bottom] = rowsOf(0);
    const auto [gap, textStart] = widestGap(shot, top, bottom);
    EXPECT_GE(gap, 5) << "the number runs into the text";
    EXPECT_GT(textStart, numberEnd) << "the text starts before the whole number would end";
  }
}

// The first and last columns of a band of rows with dark (text) ink; table lines are lighter.
std::pair<int, int> textColumns(const Glib::RefPtr<Gdk::Pixbuf>& picture, int top, int bottom) {
  const guint8* pixels = picture->get_pixels();
  const int stride = picture->get_rowstride(), channels = picture->get_n_channels();
  int first = -1, last = -1;
  for (int x = 0; x < picture->get_width(); ++x)
    for (int y = std::max(0, top); y < std::min(bottom, picture->get_height()); ++y) {
      const guint8* p = pixels + y * stride + x * channels;
      if (p[0] + p[1] + p[2] < 250) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  return {first, last};
}

// A head cell stands where its column's alignment puts it, as the body's cells below it do;
// centred where the column names none.
TEST_F(MarkdownViewTest, AHeadCellTakesItsColumnsAlignment) {
  enum class Expect { left, centre, right };
  struct Case {
    const char* rule;
    Expect where;
  };
  for (const Case& c : {Case{":--", Expect::left}, Case{":-:", Expect::centre},
                        Case{"--:", Expect::right}, Case{"---", Expect::centre}}) {
    SCOPED_TRACE(c.rule);
    view->setMarkdown(std::string("| h |\n|") + c.rule + "|\n| wwwwwwwwwwwwwwwwwwwwwwww |");
    auto shot = picture();
    const auto [top, bottom] = rowsOf(0);
    const int middle = (top + bottom) / 2;
    const auto [headStart, headEnd] = textColumns(shot, top, middle);
    const auto [bodyStart, bodyEnd] = textColumns(shot, middle, bottom);
    ASSERT_GE(headStart, 0);
    ASSERT_GE(bodyStart, 0);
    ASSERT_GT(bodyEnd - bodyStart, 4 * (headEnd - headStart)) << "the body is not the wider";
    switch (c.where) {
      case Expect::left: EXPECT_NEAR(headStart, bodyStart, 3); break;
      case Expect::right: EXPECT_NEAR(headEnd, bodyEnd, 3); break;
      case Expect::centre: EXPECT_NEAR(headStart + headEnd, bodyStart + bodyEnd, 6); break;
    }
  }
}

TEST_F(MarkdownViewTest, UnusualDocumentsRender) {
  struct Case {
    const char* what;
    std::string markdown;
  };
  std::string deep;
  for (int i = 0; i < 3000; ++i) deep += "> ";
  deep += "deep";
  for (const Case& c : std::vector<Case>{
           {"empty list items", "-\n- [ ]\n- last"},
           {"ragged table rows", "| a | b |\n|---|---|\n| 1 |\n| 1 | 2 | 3 |"},
           {"a quote nested past the cap", deep},
           {"a formula that does not typeset", "$$\\nosuchcommand{x}$$"},
           {"a wide table", "| " + std::string(400, 'w') + " | b |\n|---|---|\n| 1 | 2 |"}}) {
    view->setMarkdown(c.markdown);
    auto shot = picture();
    ASSERT_GE(view->blockCount(), 1u) << c.what;
    const auto [top, bottom] = rowsOf(0);
    EXPECT_GT(bottom, top) << c.what;
    EXPECT_GT(inkIn(shot, top, bottom), 40) << c.what << " drew nothing";
  }
}

TEST_F(MarkdownViewTest, TableCellsShowWhatLiesBehindTheTable) {
  // A background that is not the theme's base colour, as a dialog's is.
  auto css = Gtk::CssProvider::create();
  css->load_from_data(".behind-table { background-color: rgb(250, 200, 120); }");
  box->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 10);
  box->get_style_context()->add_class("behind-table");
  view->setMarkdown("| head | more |\n|---|---|\n| 1 | |\n| 2 | 3 |");
  auto shot = picture();
  std::vector<LayoutBox*> cells;
  view->document().block(0).forEachChild([&](LayoutBox& cell) { cells.push_back(&cell); });
  ASSERT_EQ(cells.size(), 6u);  // the empty cell too
  int dx = 0, dy = 0;
  view->document().translate_coordinates(*box, 0, 0, dx, dy);
  for (LayoutBox* cell : cells) {
    double x = 0, y = 0;
    cell->offsetInOwner(x, y);
    // Inside the cell's padding, left of and above its text.
    const int px = dx + static_cast<int>(x - cell->margin.left / 2);
    const int py = dy + static_cast<int>(y - cell->margin.top / 2);
    const guint8* p = shot->get_pixels() + py * shot->get_rowstride() + px * shot->get_n_channels();
    EXPECT_NEAR(p[0], 250, 4) << px << "," << py;
    EXPECT_NEAR(p[1], 200, 4) << px << "," << py;
    EXPECT_NEAR(p[2], 120, 4) << px << "," << py;
  }
  // The lines are drawn.
  EXPECT_GT(inkIn(shot, rowsOf(0).first, rowsOf(0).second), 40);
  box->get_style_context()->remove_class("behind-table");
  box->get_style_context()->remove_provider(css);
}

TEST_F(MarkdownViewTest, FormulasInTableCellsAreDrawn) {
  view->setMarkdown("| a | b |\n|---|---|\n| x | $\\sum_{i=1}^{n} i^2$ |");
  auto empty = picture();
  std::vector<LayoutBox*> cells;
  view->document().block(0).forEachChild([&](LayoutBox& cell) { cells.push_back(&cell); });
  ASSERT_EQ(cells.size(), 4u);
  auto* formulaCell = dynamic_cast<TextBox*>(cells[3]);
  ASSERT_TRUE(formulaCell);
  ASSERT_EQ(formulaCell->flat().embeds.size(), 1u);
  // Typeset with its limits, the cell is taller than the one beside it.
  EXPECT_GT(formulaCell->height(), cells[2]->height() * 1.5);
  double x = 0, y = 0;
  formulaCell->offsetInOwner(x, y);
  int dx = 0, dy = 0;
  view->document().translate_coordinates(*box, 0, 0, dx, dy);
  auto cellPicture = Gdk::Pixbuf::create_subpixbuf(empty, dx + static_cast<int>(x), dy + static_cast<int>(y),
                                                   static_cast<int>(formulaCell->width()),
                                                   static_cast<int>(formulaCell->height()));
  EXPECT_GT(inkIn(cellPicture, 0, cellPicture->get_height()), 100) << "the formula drew nothing";
}

TEST_F(MarkdownViewTest, InlineCodeKeepsItsBackgroundToItsOwnTextOnATallLine) {
  view->setMarkdown("`code` beside $\\dfrac{a}{b}$");
  auto shot = picture();
  auto* text = dynamic_cast<TextBox*>(&view->document().block(0));
  ASSERT_TRUE(text);
  PangoLayoutIter* iter = pango_layout_get_iter(text->pangoLayout()->gobj());
  PangoRectangle run;
  pango_layout_iter_get_run_extents(iter, nullptr, &run);  // the code, first on the line
  int lineTop = 0, lineBottom = 0;
  pango_layout_iter_get_line_yrange(iter, &lineTop, &lineBottom);
  pango_layout_iter_free(iter);
  ASSERT_GT(lineBottom - lineTop, run.height + 8 * PANGO_SCALE) << "the formula makes the line tall";
  double x = 0, y = 0;
  text->offsetInOwner(x, y);
  int dx = 0, dy = 0;
  view->document().translate_coordinates(*box, 0, 0, dx, dy);
  auto at = [&](int px, int py) {
    const guint8* p = shot->get_pixels() + (dy + static_cast<int>(y) + py) * shot->get_rowstride() +
                      (dx + static_cast<int>(x) + px) * shot->get_n_channels();
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  const int column = PANGO_PIXELS(run.x) + 2;  // over the "c", which has no ascender
  const auto page = at(column, PANGO_PIXELS(lineTop) + 1);
  const auto fill = at(column, PANGO_PIXELS(run.y) + 1);
  const guint8* corner = shot->get_pixels();
  EXPECT_EQ(page, (std::array<int, 3>{corner[0], corner[1], corner[2]})) << "filled above the code";
  EXPECT_NE(fill, page) << "no fill behind the code";
}

TEST_F(MarkdownViewTest, ImagesShowTheirPictureAndKeepItAsTheTextGrows) {
  const std::string picture_ = dataPicture(40, 20, 0x10C810FF);
  std::string text = "Look: ![green](" + picture_ + ")";
  view->setMarkdown(text);
  runLoopUntil([&] { return pixelsLike(picture(), 0x10, 0xC8, 0x10) >= 40 * 20; });
  // The block built again as an answer streams on shows the picture from the first frame.
  for (const char* more : {" and", " more", " words"}) {
    text += more;
    view->setMarkdown(text);
    EXPECT_EQ(view->lastBuiltBlocks(), 1u);
    EXPECT_GE(pixelsLike(picture(), 0x10, 0xC8, 0x10), 40 * 20) << text.substr(text.size() - 12);
  }
}

TEST_F(MarkdownViewTest, CopyButtonCopiesTheCodeAsParsed) {
  const testing::ClipboardTurn turn;  // this test copies and reads the display's clipboard
  view->setMarkdown("```bash\n  echo one   \necho two\n```\n");
  drain();
  auto wrappers = find<CodeWrapper>(*view);
  ASSERT_EQ(wrappers.size(), 1u);
  wrappers[0]->copyButton().clicked();
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), "  echo one   \necho two\n");
  EXPECT_EQ(wrappers[0]->copyButton().get_tooltip_text(),
            corvelo::tr("markdown.code_wrapper.copyto_clipboard"));
  auto lines = find<CodeLinesView>(*view, "markdown.code_lines");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]->text(), "echo one\necho two");
}

TEST_F(MarkdownViewTest, CodeTakesItsHighlightingWhenDrawnWithoutChangingItsHeight) {
  // The same code without a language is never highlighted: its ranges are the plain ones
  // (a highlighter still running from an earlier test may answer within the first drain).
  view->setMarkdown("```\ndef f(x):\n    return 'text' + x  # note\n");
  drain();
  const auto plainRanges =
      find<CodeLinesView>(*view, "markdown.code_lines").at(0)->group(0).flat().ranges.size();
  // An answer still streaming: its fence is open.
  view->setMarkdown("```python\ndef f(x):\n    return 'text' + x  # note\n");
  drain();
  auto lines = find<CodeLinesView>(*view, "markdown.code_lines");
  ASSERT_EQ(lines.size(), 1u);
  const int before = lines[0]->get_allocated_height();
  picture();
  // The highlighter process answers on the main loop.
  runLoopUntil([&] { return lines[0]->groupHighlighted(0); });
  ASSERT_TRUE(lines[0]->groupHighlighted(0));
  EXPECT_GT(lines[0]->group(0).flat().ranges.size(), plainRanges)
      << "no highlighting after the first draw";
  EXPECT_EQ(lines[0]->get_allocated_height(), before);
  EXPECT_EQ(lines[0]->text(), "def f(x):\n    return 'text' + x  # note");

  // Code that grows keeps the highlighting of the lines before its change from the start, so
  // its colours do not blink while an answer streams; the new line takes its own in turn.
  const auto highlightedRanges = lines[0]->group(0).flat().ranges.size();
  view->setMarkdown("```python\ndef f(x):\n    return 'text' + x  # note\ny = f('a')\n");
  ASSERT_EQ(find<CodeLinesView>(*view, "markdown.code_lines").front(), lines[0]);
  // Asked again (the process may answer within the next turns of the loop).
  EXPECT_FALSE(lines[0]->groupHighlighted(0));
  drain();
  EXPECT_GE(lines[0]->group(0).flat().ranges.size(), highlightedRanges);
  picture();
  runLoopUntil([&] { return lines[0]->groupHighlighted(0); });
  EXPECT_GT(lines[0]->group(0).flat().ranges.size(), highlightedRanges + 1);
}

TEST_F(MarkdownViewTest, ACodeBlockGrowingAloneKeepsItsWidgetAndItsFullGroups) {
  const testing::ClipboardTurn turn;  // this test copies and reads the display's clipboard
  std::string code = "```c\n";
  view->setMarkdown(code);
  drain();
  auto* wrapper = find<CodeWrapper>(*view).at(0);
  for (int i = 0; i < 3 * CodeLinesView::kGroupLines; ++i) {
    code += "int v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    view->setMarkdown(code);
    drain();
    ASSERT_EQ(find<CodeWrapper>(*view).size(), 1u) << i;
    EXPECT_EQ(find<CodeWrapper>(*view).front(), wrapper) << "the frame was made anew at line " << i;
  }
  auto* lines = find<CodeLinesView>(*view).at(0);
  ASSERT_EQ(lines->groupCount(), 3u);
  TextBox* firstGroup = &lines->group(0);
  code += "int last;\n";
  view->setMarkdown(code);
  drain();
  EXPECT_EQ(&lines->group(0), firstGroup) << "a full group was laid out again";
  EXPECT_EQ(lines->groupCount(), 4u);
  EXPECT_EQ(lines->text().substr(lines->text().rfind('\n') + 1), "int last;");
  // The copy button copies what the block holds now.
  wrapper->copyButton().clicked();
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), code.substr(5));
  // Closing the fence and going on keeps the code and its frame as they are, and so does
  // cutting the text back to the end of the code (a chat message giving its end to a new part).
  for (const std::string& next : {code + "```\n\nAfter.", code + "```\n\nAfter. More", code + "```\n\n"}) {
    view->setMarkdown(next);
    drain();
    ASSERT_EQ(find<CodeWrapper>(*view).size(), 1u) << next;
    EXPECT_EQ(find<CodeWrapper>(*view).front(), wrapper) << "the frame was made anew for " << next;
  }
  EXPECT_EQ(view->blockCount(), 1u);
  EXPECT_LE(view->lastBuiltBlocks(), 1u);
}

TEST_F(MarkdownViewTest, StreamedTextRebuildsOnlyTheTailAndMatchesAFullRender) {
  const std::string answer =
      "Intro paragraph.\n\n- one\n- two\n\n```py\nx = 1\n```\n\nLast *words* here.\n\n"
      "| a |\n|---|\n| 1 |\ntail $q$\n# Head\nnext\n";
  auto* full = Gtk::make_managed<MarkdownView>();
  Gtk::OffscreenWindow other;
  other.add(*full);
  for (size_t n = 1; n <= answer.size(); ++n) {
    view->setMarkdown(answer.substr(0, n));
    if (view->blockCount() > 4) {
      EXPECT_LE(view->lastBuiltBlocks(), 4u) << n;
    }
    full->setMarkdown("");  // so the next text is parsed whole
    full->setMarkdown(answer.substr(0, n));
    ASSERT_EQ(full->lastBuiltBlocks(), full->blockCount());
    ASSERT_EQ(textsOf(*view), textsOf(*full)) << answer.substr(0, n);
  }
  // Cut back, anywhere: the same as the shorter text rendered whole.
  for (size_t n = answer.size(); n-- > 1;) {
    view->setMarkdown(answer.substr(0, n));
    full->setMarkdown("");
    full->setMarkdown(answer.substr(0, n));
    ASSERT_EQ(textsOf(*view), textsOf(*full)) << "cut to " << answer.substr(0, n);
  }
}

TEST_F(MarkdownViewTest, AStreamedBlockMovesNothingAboveIt) {
  view->setMarkdown("First paragraph.\n\nSecond one.\n\nThe tail");
  drain();
  const auto second = rowsOf(1);
  for (const char* more : {" grows", " and grows", " over\nlines"}) {
    view->setMarkdown(view->markdown() + more);
    drain();
    EXPECT_EQ(view->lastBuiltBlocks(), 1u);
    EXPECT_EQ(rowsOf(1), second);
    EXPECT_EQ(textsOf(*view).back(), view->markdown().substr(view->markdown().rfind("The tail")));
  }
}

// Lays out and runs what that queues (widgets made in idle callbacks), a few rounds.
void settle(Gtk::Container& window) {
  for (int round = 0; round < 4; ++round) drain(window);
}

TEST_F(MarkdownViewTest, CodeBlocksGetTheirWidgetsAsTheyComeIntoViewWithoutMovingTheText) {
  std::string text;
  for (int i = 0; i < 40; ++i)
    text += "Paragraph " + std::to_string(i) + ".\n\n```py\nx = " + std::to_string(i) +
            "\ny = x\n```\n\n";
  Gtk::OffscreenWindow scrolling;
  Gtk::ScrolledWindow scroller;
  scroller.set_size_request(600, 400);
  scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* long_ = Gtk::make_managed<MarkdownView>();
  scroller.add(*long_);
  scrolling.add(scroller);
  scrolling.show_all();
  long_->setMarkdown(text);
  settle(scrolling);
  MarkdownDocument& document = long_->document();
  const size_t waiting = document.waitingWidgets();
  EXPECT_GT(waiting, 20u) << "code far below the view was made at once";
  std::vector<double> tops;
  for (size_t i = 0; i < document.blockCount(); ++i) tops.push_back(document.block(i).y());

  auto adjustment = scroller.get_vadjustment();
  adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
  settle(scrolling);
  EXPECT_LT(document.waitingWidgets(), waiting);
  EXPECT_EQ(find<CodeLinesView>(document).back()->text(), "x = 39\ny = x");
  // The room kept for a code block not made yet is the room it takes once made.
  for (size_t i = 0; i < document.blockCount(); ++i)
    EXPECT_EQ(document.block(i).y(), tops[i]) << "block " << i;

  // Code in the middle made after the code below it; then the end rebuilt (an answer going on).
  adjustment->set_value(adjustment->get_upper() / 2);
  settle(scrolling);
  long_->setMarkdown(text + "The end.");
  settle(scrolling);
  EXPECT_EQ(textsOf(*long_).back(), "The end.");
  adjustment->set_value(0);
  settle(scrolling);
  EXPECT_EQ(find<CodeLinesView>(document).front()->text(), "x = 0\ny = x");
}

TEST_F(MarkdownViewTest, AChangedBlockIsDrawnAgainThoughItKeepsItsSize) {
  // On screen (an off-screen window draws all of itself again at every layout).
  Gtk::Window shown(Gtk::WINDOW_POPUP);
  shown.set_default_size(600, 200);
  auto* onScreen = Gtk::make_managed<MarkdownView>();
  shown.add(*onScreen);
  onScreen->setMarkdown("First.\n\nThe tail is here");
  shown.show_all();
  markdown::drain(shown);
  auto window = onScreen->document().get_window();
  ASSERT_TRUE(window);
  window->process_updates(true);
  struct Step {
    std::string next;
    bool firstBlockDrawn;  // the first rebuilds everything, the second only the tail
  };
  for (const auto& [next, firstBlockDrawn] :
       std::vector<Step>{{"First.\n\nThe tail is hers", true}, {"First.\n\nThe tail is hers!", false}}) {
    window->freeze_updates();  // what is to be drawn again waits here to be looked at
    onScreen->setMarkdown(next);
    markdown::drain(shown);
    cairo_region_t* stale = gdk_window_get_update_area(window->gobj());
    window->thaw_updates();
    ASSERT_TRUE(stale) << "nothing to draw again after " << next;
    cairo_rectangle_int_t area;
    cairo_region_get_extents(stale, &area);
    EXPECT_LE(area.y, onScreen->document().block(1).y()) << next;
    if (!firstBlockDrawn) {
      LayoutBox& first = onScreen->document().block(0);
      EXPECT_GE(area.y, first.y() + first.height()) << "what did not change was drawn again";
    }
    cairo_region_destroy(stale);
  }
}

TEST_F(MarkdownViewTest, LinksOpenOnlyForWebAndMailSchemes) {
  std::vector<std::string> opened;
  view->setLinkHandler([&](const std::string& url) { opened.push_back(url); });
  for (const char* href : {"https://a.example/x", "mailto:me@example.com",
                           "javascript:alert(1)", "file:///etc/passwd", "http://b.example"}) {
    view->setMarkdown(std::string("[go](") + href + ")");
    drain();
    // The link's first letter: 8 below the top (the block's margin), a little in.
    EXPECT_TRUE(view->document().activateAt(3, 16)) << href;
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"https://a.example/x", "mailto:me@example.com",
                                               "http://b.example"}));
}

TEST_F(MarkdownViewTest, SelectionSpansBlocksAndCodeLines) {
  view->setMarkdown("first block\n\nsecond $z$ block\n\n```\ncode\n```");
  drain();
  view->selectAll();
  EXPECT_EQ(view->selectedText(), "first block\nsecond $z$ block\ncode");
}

TEST_F(MarkdownViewTest, FormulasAreWhiteInTheDarkThemeAndBlackInTheLight) {
  view->setMarkdown("$$\\int_0^1 x^2\\,dx$$");
  {
    auto shot = picture();
    const auto [top, bottom] = rowsOf(0);
    EXPECT_LT(brightestAndDarkest(shot, top, bottom).second, 40) << "no black ink";
  }
  setTheme(ThemeMode::dark);
  auto shot = picture();
  const auto [top, bottom] = rowsOf(0);
  const auto [brightest, darkest] = brightestAndDarkest(shot, top, bottom);
  EXPECT_GT(brightest, 215) << "no white ink";
  EXPECT_LT(darkest, 100) << "the page is not dark";
  setTheme(ThemeMode::light);
}

TEST_F(MarkdownViewTest, CodeOnItsLightFillIsReadableInTheDarkTheme) {
  setTheme(ThemeMode::dark);
  view->setMarkdown("`plain words`\n\n```text\nplain words only\n```");
  auto shot = picture();
  int dx = 0, dy = 0;
  view->document().translate_coordinates(*box, 0, 0, dx, dy);
  struct Region {
    const char* what;
    Gdk::Rectangle area;
  };
  auto* inlineCode = dynamic_cast<TextBox*>(&view->document().block(0));
  ASSERT_TRUE(inlineCode);
  Pango::Rectangle ink, logical;
  inlineCode->pangoLayout()->get_pixel_extents(ink, logical);
  double x = 0, y = 0;
  inlineCode->offsetInOwner(x, y);
  auto lines = find<CodeLinesView>(*view, "markdown.code_lines");
  ASSERT_EQ(lines.size(), 1u);
  int lx = 0, ly = 0;
  lines[0]->translate_coordinates(*box, 0, 0, lx, ly);
  for (const Region& r : std::vector<Region>{
           {"inline code", {dx + static_cast<int>(x) + ink.get_x(), dy + static_cast<int>(y) + ink.get_y(),
                            ink.get_width(), ink.get_height()}},
           {"code block", {lx, ly, lines[0]->get_allocated_width() / 2, lines[0]->get_allocated_height()}}}) {
    auto part = Gdk::Pixbuf::create_subpixbuf(shot, r.area.get_x(), r.area.get_y(), r.area.get_width(),
                                              r.area.get_height());
    const auto [brightest, darkest] = brightestAndDarkest(part, 0, part->get_height());
    EXPECT_GT(brightest, 180) << r.what << ": not on a light fill";
    EXPECT_LT(darkest, 110) << r.what << ": light text on the light fill";
  }
  setTheme(ThemeMode::light);
}

TEST_F(MarkdownViewTest, ATaggedDisplayShowsItsNumberAtTheRightMargin) {
  view->setMarkdown("$$a = b \\tag{7}$$\n\nplain $$\\|v\\| = 1$$ text");
  auto shot = picture();
  const auto [top, bottom] = rowsOf(0);
  const std::vector<int> columns = inkedColumns(shot, top, bottom);
  ASSERT_FALSE(columns.empty());
  const int width = box->get_allocated_width();
  // The number ends at the right edge, the formula stays near the middle, far from it.
  EXPECT_GT(columns.back(), width - 12);
  const auto middle = std::find_if(columns.begin(), columns.end(),
                                   [&](int x) { return x > width / 2 - 60; });
  ASSERT_NE(middle, columns.end());
  EXPECT_LT(*middle, width / 2 + 10);
  EXPECT_GT(columns.front(), width / 2 - 80);
  bool gap = false;
  for (size_t i = 1; i < columns.size(); ++i) gap = gap || columns[i] - columns[i - 1] > width / 4;
  EXPECT_TRUE(gap) << "the number sits against the formula";
  // The double bar of the second paragraph typesets: no red source.
  const auto [textTop, textBottom] = rowsOf(1);
  int red = 0;
  const guint8* pixels = shot->get_pixels();
  for (int y = textTop; y < textBottom; ++y)
    for (int x = 0; x < width; ++x) {
      const guint8* p = pixels + y * shot->get_rowstride() + x * shot->get_n_channels();
      if (p[0] > 200 && p[1] < 120 && p[2] < 120) ++red;
    }
  EXPECT_EQ(red, 0);
}

// The darkest/lightest opaque ink a formula leaves on a transparent surface.
Gdk::RGBA inkOf(TypesetFormula& formula) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 200, 100);
  auto cr = Cairo::Context::create(surface);
  formula.draw(cr, 10, 60);
  surface->flush();
  const unsigned char* data = surface->get_data();
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) {
      const unsigned char* p = data + y * surface->get_stride() + x * 4;
      if (p[3] == 255) {
        Gdk::RGBA c;
        c.set_rgba(p[2] / 255.0, p[1] / 255.0, p[0] / 255.0, 1);
        return c;
      }
    }
  return Gdk::RGBA();
}

TEST_F(MarkdownViewTest, AFormulaThatDoesNotTypesetShowsItsSourceInRed) {
  Gtk::Label owner;
  TypesetFormula broken("\\nosuchcommand{x}", "$\\nosuchcommand{x}$", TextStyle{.fontSize = 40},
                        owner);
  ASSERT_FALSE(broken.typeset());
  const Gdk::RGBA red = inkOf(broken);
  EXPECT_GT(red.get_red(), 0.9);
  EXPECT_LT(red.get_green(), 0.4);
}

}  // namespace
}  // namespace corvelo::markdown
