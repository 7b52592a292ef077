// A document of any length in one scrolling view: a short one shown whole; a long one cut
// between frames from its start, only the parts near the view built, its end reached by
// scrolling, and every part showing its own bytes of the text.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <set>
#include <string>

#include "lib/markdown_renderer/long_markdown_view.h"
#include "lib/markdown_renderer/markdown_view.h"

namespace corvelo::markdown {
namespace {

class LongMarkdownViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    Gtk::Main::init_gtkmm_internals();
    window = std::make_unique<Gtk::OffscreenWindow>();
    view = Gtk::make_managed<LongMarkdownView>();
    view->set_size_request(600, 400);
    window->add(*view);
    window->show_all();
  }
  void TearDown() override { window.reset(); }
  void settle() {
    for (int round = 0; round < 20; ++round) {
      for (int i = 0; i < 10000 && Gtk::Main::events_pending(); ++i) Gtk::Main::iteration(false);
      window->check_resize();
    }
  }
  // Numbered paragraphs of about `bytes` in all.
  static std::string numberedParagraphs(size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i)
      text += "Paragraph " + std::to_string(i) + " of a long document, with some words.\n\n";
    return text;
  }

  std::unique_ptr<Gtk::OffscreenWindow> window;
  LongMarkdownView* view = nullptr;
};

TEST_F(LongMarkdownViewTest, AShortDocumentIsOneView) {
  const std::string text = "# Title\n\nSome *text* and [a link][1].\n\n[1]: https://example.com\n";
  view->setMarkdown(text);
  settle();
  ASSERT_EQ(view->partCount(), 1u);
  ASSERT_NE(view->partView(0), nullptr);
  EXPECT_EQ(view->partView(0)->markdown(), text);
  EXPECT_TRUE(view->fullyCut());
}

TEST_F(LongMarkdownViewTest, ALongDocumentShowsItsStartAtOnceAndItsEndWhenScrolledTo) {
  const std::string text = numberedParagraphs(6 << 20);
  view->setMarkdown(text);
  // The first slice is cut in the call: the first page needs no further turn of the loop.
  EXPECT_GT(view->partCount(), 1u);
  EXPECT_FALSE(view->fullyCut()) << "the rest is cut between frames";
  settle();
  while (!view->fullyCut()) Gtk::Main::iteration(false);
  settle();
  ASSERT_NE(view->partView(0), nullptr);
  EXPECT_EQ(view->partView(0)->markdown(), text.substr(0, view->partView(0)->markdown().size()));
  EXPECT_LT(view->column().builtCount(), 40u) << "only the parts near the view are built";
  view->column().scrollToEnd();
  settle();
  const size_t last = view->partCount() - 1;
  ASSERT_NE(view->partView(last), nullptr);
  const std::string& shown = view->partView(last)->markdown();
  ASSERT_LE(shown.size(), text.size());
  EXPECT_EQ(shown, text.substr(text.size() - shown.size())) << "the last part ends the text";
  EXPECT_EQ(view->partView(0), nullptr) << "the start far above is let go";
  EXPECT_LT(view->column().builtCount(), 40u);
}

TEST_F(LongMarkdownViewTest, ANewTextReplacesEveryPartOfTheOld) {
  view->setMarkdown(numberedParagraphs(1 << 20));
  settle();
  const std::string shorter = "Only this now.\n";
  view->setMarkdown(shorter);
  settle();
  ASSERT_EQ(view->partCount(), 1u);
  ASSERT_NE(view->partView(0), nullptr);
  EXPECT_EQ(view->partView(0)->markdown(), shorter);
}

// Parts are parsed alone, yet a reference link and a note in one find their definitions at the
// end of the text, as in the export.
TEST_F(LongMarkdownViewTest, ReferenceLinksAndNotesFindTheirDefinitionsInOtherParts) {
  std::string text, definitions;
  for (int i = 0; text.size() < 93 * 1024; ++i) {
    const std::string n = std::to_string(i);
    text += "Paragraph " + n + " has a [reference link][r" + n + "] and a note[^n" + n + "].\n\n";
    definitions += "[r" + n + "]: https://example.com/" + n + "\n[^n" + n + "]: Note " + n + ".\n";
  }
  text += definitions;
  view->setMarkdown(text);
  while (!view->fullyCut()) Gtk::Main::iteration(false);
  settle();
  ASSERT_GT(view->partCount(), 1u);
  MarkdownView* first = view->partView(0);
  ASSERT_NE(first, nullptr);
  first->selectAll();
  const std::string shown = first->selectedText();
  EXPECT_NE(shown.find("Paragraph 0 has a reference link"), std::string::npos)
      << shown.substr(0, 200);
  EXPECT_EQ(shown.find("[r0]"), std::string::npos) << "no link left as its source";
  EXPECT_EQ(shown.find("[^n0]"), std::string::npos) << "no note left as its source";
}

// A numbered list cut into parts counts on across them: item 954 of a list of "1." items is
// number 954.
TEST_F(LongMarkdownViewTest, ANumberedListCountsOnAcrossParts) {
  std::string text = "# A long list\n\n";
  for (int i = 1; i <= 2000; ++i)
    text += "1. Item " + std::to_string(i) + " of a long numbered list\n";
  text += "\nAfter the list.\n\n";
  while (text.size() < 96 * 1024) text += "More words after the list.\n\n";
  view->setMarkdown(text);
  while (!view->fullyCut()) Gtk::Main::iteration(false);
  settle();
  std::set<size_t> checked;
  auto adjustment = view->column().adjustment();
  for (int page = 0; page < 2000 && adjustment->get_value() + adjustment->get_page_size() <
                                        adjustment->get_upper();
       ++page) {
    const auto [first, end] = view->column().builtRange();
    for (size_t index = std::max<size_t>(first, 1); index < end; ++index) {
      const MarkdownView* part = view->partView(index);
      if (!part || checked.contains(index)) continue;
      const std::string& markdown = part->markdown();
      const size_t item = markdown.find(". Item ");
      if (item == std::string::npos || item > 5) continue;
      EXPECT_EQ(std::stoi(markdown.substr(0, item)), std::stoi(markdown.substr(item + 7)))
          << markdown.substr(0, 40);
      checked.insert(index);
    }
    adjustment->set_value(adjustment->get_value() + adjustment->get_page_size());
    settle();
  }
  EXPECT_GE(checked.size(), 3u) << "parts that begin inside the list";
}

// A new config (a switch of the theme) builds the parts again where the reader is.
TEST_F(LongMarkdownViewTest, ANewConfigKeepsTheReadingPlace) {
  view->setMarkdown(numberedParagraphs(2 << 20));
  while (!view->fullyCut()) Gtk::Main::iteration(false);
  settle();
  auto adjustment = view->column().adjustment();
  adjustment->set_value(adjustment->get_upper() / 2);
  settle();
  const double place = adjustment->get_value();
  ASSERT_GT(place, 0);
  view->setConfig(std::make_shared<MarkdownConfig>());
  settle();
  EXPECT_NEAR(adjustment->get_value(), place, 1) << "not thrown back to the top";
}

}  // namespace
}  // namespace corvelo::markdown
