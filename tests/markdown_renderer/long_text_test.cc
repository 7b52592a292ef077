// Long texts laid out in parts of whole lines, which must show exactly what one layout of the
// whole text would; very long ones laid out only near the view.
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/markdown_renderer/markdown_document.h"
#include "lib/markdown_renderer/markdown_view.h"
#include "lib/markdown_renderer/text_box.h"

namespace corvelo::markdown {
namespace {

// The start (byte) of every line of a layout.
std::vector<size_t> lineStarts(PangoLayout* layout, size_t offset, int count) {
  std::vector<size_t> out;
  for (int i = 0; i < count; ++i)
    out.push_back(offset +
                  static_cast<size_t>(pango_layout_get_line_readonly(layout, i)->start_index));
  return out;
}

class LongTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    Gtk::Main::init_gtkmm_internals();
  }
  // Runs the main loop until it is idle, and the pending layout.
  static void settle(Gtk::Window& window) {
    for (int round = 0; round < 4; ++round) {
      for (int i = 0; i < 1000 && Gtk::Main::events_pending(); ++i) Gtk::Main::iteration(false);
      window.check_resize();
    }
  }
  // The text shown in a view 600 by 400 that scrolls, as the chat shows it, and laid out.
  struct Scrolled {
    Gtk::OffscreenWindow window;
    Gtk::ScrolledWindow scroller;
    MarkdownView* view = Gtk::make_managed<MarkdownView>();
    explicit Scrolled(const std::string& text) {
      scroller.set_size_request(600, 400);
      scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
      scroller.add(*view);
      window.add(scroller);
      window.show_all();
      view->setMarkdown(text);
      settle(window);
    }
    void scrollToEnd() {
      auto adjustment = scroller.get_vadjustment();
      for (int round = 0; round < 8; ++round) {  // the end moves as the estimates become lines
        adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
        settle(window);
      }
    }
    // Its one text box, or none.
    TextBox* box() {
      const std::vector<TextBox*> boxes = textBoxes(*view);
      return boxes.size() == 1 ? boxes.front() : nullptr;
    }
    // The index of the text shown at the bottom of the view.
    size_t indexAtBottom(TextBox& box) {
      auto adjustment = scroller.get_vadjustment();
      double x = 0, y = 0;
      box.offsetInOwner(x, y);
      const double bottom = adjustment->get_value() + adjustment->get_page_size() - 30;
      return box.indexAt(10, bottom - y);
    }
  };
  // A box laid out only near the view: how many layouts show it.
  static size_t expectLaidOutNearTheView(const TextBox& box) {
    EXPECT_TRUE(box.hasEstimates());
    EXPECT_GT(box.layoutCount(), 0u);
    EXPECT_LT(box.layoutCount(), 20u) << "laid out far beyond the view";
    return box.layoutCount();
  }
  static std::vector<TextBox*> textBoxes(MarkdownView& view) {
    std::vector<TextBox*> out;
    std::function<void(LayoutBox&)> walk = [&](LayoutBox& box) {
      if (auto* text = dynamic_cast<TextBox*>(&box)) out.push_back(text);
      box.forEachChild(walk);
    };
    for (size_t i = 0; i < view.document().blockCount(); ++i) walk(view.document().block(i));
    return out;
  }
};

TEST_F(LongTextTest, ALongParagraphInPartsBreaksItsLinesAsOneLayoutWould) {
  // Links and soft line breaks, 40 KB of them shown: every kind of place a part can end.
  std::string text;
  for (int i = 0; text.size() < 150000; ++i) {
    text += "[link " + std::to_string(i) + "](https://example.com/" + std::to_string(i) + ") and ";
    if (i % 40 == 39) text += "\n";
  }
  Gtk::OffscreenWindow window;
  window.set_size_request(600, -1);
  auto* view = Gtk::make_managed<MarkdownView>();
  window.add(*view);
  window.show_all();
  view->setMarkdown(text);
  settle(window);
  const std::vector<TextBox*> boxes = textBoxes(*view);
  ASSERT_EQ(boxes.size(), 1u);
  TextBox& box = *boxes.front();
  EXPECT_GT(box.layoutCount(), 4u);
  EXPECT_FALSE(box.hasEstimates());

  // One layout of the same text and styles, at the same width.
  auto whole = Pango::Layout::create(view->document().get_pango_context());
  whole->set_text(box.text());
  whole->set_wrap(Pango::WRAP_WORD_CHAR);
  whole->set_width(static_cast<int>(box.width()) * PANGO_SCALE);
  PangoAttrList* list = pango_attr_list_new();
  for (const StyledRange& range : box.flat().ranges) {
    if (!range.style.fontSize) continue;
    PangoAttribute* size =
        pango_attr_size_new_absolute(static_cast<int>(*range.style.fontSize * PANGO_SCALE));
    size->start_index = static_cast<guint>(range.start);
    size->end_index = static_cast<guint>(range.end);
    pango_attr_list_insert(list, size);
  }
  pango_layout_set_attributes(whole->gobj(), list);
  pango_attr_list_unref(list);
  const std::vector<size_t> expected = lineStarts(whole->gobj(), 0, whole->get_line_count());
  int w = 0, h = 0;
  whole->get_pixel_size(w, h);
  EXPECT_NEAR(box.height(), h, 2.0);

  // The lines the parts show, found by pointing at the start of each line.
  std::vector<size_t> shown;
  PangoLayoutIter* iter = pango_layout_get_iter(whole->gobj());
  do {
    int y0 = 0, y1 = 0;
    pango_layout_iter_get_line_yrange(iter, &y0, &y1);
    shown.push_back(box.indexAt(0, (y0 + y1) / 2.0 / PANGO_SCALE));
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  EXPECT_EQ(shown, expected);

  // Links of a later part open as they should.
  std::vector<std::string> opened;
  view->setLinkHandler([&](const std::string& url) { opened.push_back(url); });
  const size_t at = box.text().rfind("link 700");
  ASSERT_NE(at, std::string::npos);
  const Pango::Rectangle place = whole->index_to_pos(static_cast<int>(at) + 2);
  double x = 0, y = 0;
  box.offsetInOwner(x, y);
  EXPECT_TRUE(
      view->document().activateAt(x + place.get_x() / PANGO_SCALE + 1,
                                  y + (place.get_y() + place.get_height() / 2) / PANGO_SCALE));
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/700"});

  view->selectAll();
  EXPECT_EQ(view->selectedText(), box.text());
}

// A key, hash or address too long for a line breaks as it is, without a hyphen Pango would
// otherwise draw at each break.
TEST_F(LongTextTest, ALongWordBreaksWithoutInsertedHyphens) {
  std::string word;
  while (word.size() < 600) word += "0123456789abcdef";
  Scrolled shown("key: " + word);
  TextBox* box = shown.box();
  ASSERT_NE(box, nullptr);
  PangoLayout* layout = box->pangoLayout()->gobj();
  const int lines = pango_layout_get_line_count(layout);
  ASSERT_GT(lines, 2);
  for (int i = 0; i < lines; ++i) {
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, i);
    int glyphs = 0;
    for (GSList* run = line->runs; run; run = run->next)
      glyphs += static_cast<PangoGlyphItem*>(run->data)->glyphs->num_glyphs;
    EXPECT_EQ(glyphs, line->length) << "line " << i << " draws more than its characters";
  }
}

TEST_F(LongTextTest, AVeryLongLineWrapsInsteadOfStayingOneLine) {
  // Past about 2^31 Pango units a line's width overflows: one layout of it showed one line.
  std::string text;
  while (text.size() < 400000) text += "overflowing words ";
  // Laid out, not shown: a window that tall is more than an X server draws.
  Gtk::OffscreenWindow window;
  auto* view = Gtk::make_managed<MarkdownView>();
  window.add(*view);
  view->setMarkdown(text);
  int minimum = 0, natural = 0;
  view->document().get_preferred_height_for_width(600, minimum, natural);
  const std::vector<TextBox*> boxes = textBoxes(*view);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FALSE(boxes.front()->hasEstimates());
  EXPECT_GT(boxes.front()->height(), 100 * 16.0);
  EXPECT_GE(natural, boxes.front()->height());
}

TEST_F(LongTextTest, AVeryLongAnswerLaysOutOnlyWhatComesNearTheView) {
  std::string text;
  for (int i = 0; text.size() < (1 << 20); ++i) {
    text += "Line " + std::to_string(i) + ":";
    while (text.size() % 1024 < 1000) text += " more words";
    text += '\n';
  }
  Scrolled shown(text);
  ASSERT_NE(shown.box(), nullptr);
  TextBox& box = *shown.box();
  const size_t atFirst = expectLaidOutNearTheView(box);

  shown.scrollToEnd();
  EXPECT_GT(box.layoutCount(), atFirst);
  EXPECT_LT(box.layoutCount(), 2 * atFirst + 20);
  // What is in view at the end is the end of the text.
  EXPECT_GT(shown.indexAtBottom(box), text.size() - 4096);

  // The whole text still selects and copies as one.
  shown.view->selectAll();
  EXPECT_EQ(shown.view->selectedText().size(), box.text().size());

  // Outside a scrolled view everything is laid out.
  Gtk::OffscreenWindow plain;
  auto* whole = Gtk::make_managed<MarkdownView>();
  plain.add(*whole);
  whole->setMarkdown(text);
  int minimum = 0, natural = 0;
  whole->document().get_preferred_height_for_width(600, minimum, natural);
  EXPECT_FALSE(textBoxes(*whole).front()->hasEstimates());
}

TEST_F(LongTextTest, AVeryLongLineLaysOutOnlyWhatComesNearTheView) {
  // One unbroken word, and one line of words: neither has a line break to lay out up to.
  for (const std::string unit : {"abcdefghij", "some words "}) {
    SCOPED_TRACE(unit);
    std::string text;
    while (text.size() < 600000) text += unit;
    Scrolled shown(text);
    ASSERT_NE(shown.box(), nullptr);
    TextBox& box = *shown.box();
    const size_t atFirst = expectLaidOutNearTheView(box);
    // The first line in view starts the text.
    EXPECT_EQ(box.indexAt(1, 1), 0u);

    shown.scrollToEnd();
    EXPECT_LT(box.layoutCount(), 2 * atFirst + 20);
    EXPECT_GT(shown.indexAtBottom(box), text.size() - 4096);

    // All of it selects and copies as one, the cuts between its groups included.
    shown.view->selectAll();
    ASSERT_EQ(box.text().size(),
              text.size() - (unit.back() == ' '));  // the paragraph's end trimmed
    EXPECT_TRUE(shown.view->selectedText() == box.text());
    EXPECT_EQ(text.compare(0, box.text().size(), box.text()), 0);
  }
}

}  // namespace
}  // namespace corvelo::markdown
