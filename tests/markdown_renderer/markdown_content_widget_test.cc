/*
 * Tests MarkdownContentWidget in offscreen windows. The first test checks which named child it
 * shows for given, absent or empty content, and that it is not loading and has no error. The
 * second checks that given markdown is rendered with its formula typeset and its code in a
 * CodeWrapper, whose copy button puts the code on the clipboard. find<W> walks the widget tree to
 * reach the code frame and its labels. Both tests are skipped when no display can be opened.
 */
#include "lib/markdown_renderer/markdown_content_widget.h"

#include <gtest/gtest.h>

#include "lib/markdown_renderer/code_wrapper.h"
#include "lib/markdown_renderer/markdown_view.h"
#include "fixtures/clipboard_turn.h"

namespace corvelo::markdown {
namespace {

// Visits the root before its children, depth first, so front() is the first match in tree order.
template <typename W>
std::vector<W*> find(Gtk::Widget& root) {
  std::vector<W*> out;
  if (auto* typed = dynamic_cast<W*>(&root)) out.push_back(typed);
  if (auto* container = dynamic_cast<Gtk::Container*>(&root))
    for (Gtk::Widget* child : container->get_children())
      for (W* found : find<W>(*child)) out.push_back(found);
  return out;
}

class MarkdownContentWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    Gtk::Main::init_gtkmm_internals();
  }
};

TEST_F(MarkdownContentWidgetTest, ShowsTheGivenTextOrNothing) {
  struct Case {
    std::optional<std::string> content, url;
    const char* shown;
  };
  // The first case has content together with an unreachable URL. It still shows "shown" and is
  // neither loading nor failed, so given content starts no fetch.
  for (const Case& c : std::vector<Case>{{"# Given", "http://127.0.0.1:1/never", "shown"},
                                         {std::nullopt, std::nullopt, "empty"},
                                         {"", "", "empty"}}) {
    Gtk::OffscreenWindow window;
    auto* widget = Gtk::make_managed<MarkdownContentWidget>(c.content, c.url);
    window.add(*widget);
    window.show_all();
    EXPECT_EQ(widget->get_visible_child_name(), c.shown) << c.content.value_or("-");
    EXPECT_FALSE(widget->state().isLoading());
    EXPECT_FALSE(widget->state().errorLine());
  }
}

TEST_F(MarkdownContentWidgetTest, AFormulaIsTypesetAndCodeIsFramed) {
  const testing::ClipboardTurn turn;  // this test copies and reads the display's clipboard
  Gtk::OffscreenWindow window;
  auto* widget = Gtk::make_managed<MarkdownContentWidget>(
      std::string("Where $x^2$ grows:\n\n```js\nlet a = 1;\n```\n"), std::nullopt);
  window.add(*widget);
  window.show_all();
  MarkdownView& view = *widget->markdownView();
  // The two blocks are the paragraph and the code block.
  ASSERT_EQ(view.blockCount(), 2u);
  // A formula's source is kept for copying, but the text shows the typeset formula instead.
  view.selectAll();
  // The selection holds the formula's markdown source, dollar signs included.
  EXPECT_EQ(view.selectedText().substr(0, 12), "Where $x^2$ ");
  EXPECT_EQ(view.document().plainText().find("x^2"), std::string::npos);
  auto frames = find<CodeWrapper>(view);
  ASSERT_EQ(frames.size(), 1u);
  auto labels = find<Gtk::Label>(*frames.front());
  ASSERT_FALSE(labels.empty());
  // The frame's first label shows the fence's language.
  EXPECT_EQ(labels.front()->get_text(), "js");
  frames.front()->copyButton().clicked();
  // The copied code keeps its final newline.
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), "let a = 1;\n");
}

}  // namespace
}  // namespace corvelo::markdown
