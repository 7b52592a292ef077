#include "lib/markdown_renderer/markdown_view.h"

#include <gtest/gtest.h>

#include <functional>

#include "lib/controllers/gtk_theme_applier.h"
#include "lib/controllers/theme_data.h"
#include "lib/markdown_renderer/code_wrapper.h"
#include "lib/markdown_renderer/rich_text_view.h"
#include "lib/markdown_renderer/typeset_formula.h"
#include "lib/utils/app_translations.h"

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

void drain() {
  for (int i = 0; i < 1000 && Gtk::Main::events_pending(); ++i) Gtk::Main::iteration(false);
}

class MarkdownViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    Gtk::Main::init_gtkmm_internals();
    setTheme(ThemeMode::light);
    window = std::make_unique<Gtk::OffscreenWindow>();
    window->set_size_request(600, -1);
    view = Gtk::make_managed<MarkdownView>();
    window->add(*view);
    window->show_all();
  }
  void setTheme(ThemeMode mode) {
    theme.changeThemeMode(mode);
    theme.changeTheme(ThemeData::of(*findColorScheme("blueM3"), mode));
  }
  GtkThemeApplier theme;
  std::unique_ptr<Gtk::OffscreenWindow> window;
  MarkdownView* view = nullptr;
};

TEST_F(MarkdownViewTest, EveryBlockKindRenders) {
  view->setMarkdown(
      "# Title\n\npara **b** $x$\n\n- a\n- [x] b\n\n1. one\n\n> quote\n\n```js\nlet a = 1;\n```\n\n"
      "| h | i |\n|---|---|\n| 1 | 2 |\n\n$$y$$\n\n---\n\n![alt](no-scheme.png)\n");
  drain();
  EXPECT_EQ(view->blockCount(), 10u);
  EXPECT_EQ(find<CodeWrapper>(*view).size(), 1u);
  EXPECT_EQ(find(*view, "markdown.display_formula").size(), 1u);
  EXPECT_EQ(find<Gtk::Grid>(*view).size(), 1u);
  auto picture = window->get_pixbuf();
  ASSERT_TRUE(picture);
  EXPECT_GT(picture->get_height(), 300);
}

TEST_F(MarkdownViewTest, CopyButtonCopiesTheCodeAsParsed) {
  view->setMarkdown("```bash\n  echo one   \necho two\n```\n");
  drain();
  auto wrappers = find<CodeWrapper>(*view);
  ASSERT_EQ(wrappers.size(), 1u);
  wrappers[0]->copyButton().clicked();
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), "  echo one   \necho two\n");
  EXPECT_EQ(wrappers[0]->copyButton().get_tooltip_text(),
            corvelo::tr("markdown.code_wrapper.copyto_clipboard"));
  auto lines = find<RichTextView>(*view, "markdown.code_lines");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]->text(), "echo one\necho two");
}

TEST_F(MarkdownViewTest, StreamedTextRebuildsOnlyTheTailAndMatchesAFullRender) {
  const std::string answer =
      "Intro paragraph.\n\n- one\n- two\n\n```py\nx = 1\n```\n\nLast *words* here.\n\n"
      "| a |\n|---|\n| 1 |\ntail $q$\n# Head\nnext\n";
  auto* full = Gtk::make_managed<MarkdownView>();
  Gtk::OffscreenWindow other;
  other.add(*full);
  auto textsOf = [](MarkdownView& v) {
    std::vector<std::string> out;
    for (auto* text : find<RichTextView>(v.column())) out.push_back(text->text());
    return out;
  };
  for (size_t n = 1; n <= answer.size(); ++n) {
    view->setMarkdown(answer.substr(0, n));
    if (view->blockCount() > 4) EXPECT_LE(view->lastBuiltBlocks(), 4u) << n;
    full->setMarkdown(answer.substr(0, n));
    ASSERT_EQ(textsOf(*view), textsOf(*full)) << answer.substr(0, n);
  }
}

TEST_F(MarkdownViewTest, LinksOpenOnlyForWebAndMailSchemes) {
  std::vector<std::string> opened;
  view->setLinkHandler([&](const std::string& url) { opened.push_back(url); });
  for (const std::string& href : {"https://a.example/x", "mailto:me@example.com",
                                  "javascript:alert(1)", "file:///etc/passwd", "http://b.example"}) {
    view->setMarkdown("[go](" + href + ")");
    drain();
    auto texts = find<RichTextView>(*view);
    ASSERT_EQ(texts.size(), 1u);
    texts[0]->activateAt(3, 8);
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"https://a.example/x", "mailto:me@example.com",
                                               "http://b.example"}));
}

TEST_F(MarkdownViewTest, SelectionSpansBlocks) {
  view->setMarkdown("first block\n\nsecond $z$ block");
  drain();
  view->selectAll();
  EXPECT_EQ(view->selectedText(), "first block\nsecond $z$ block");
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

TEST_F(MarkdownViewTest, FormulaInkFollowsTheThemeAndErrorsAreRed) {
  Gtk::Label owner;
  TypesetFormula broken("\\nosuchcommand{x}", "$\\nosuchcommand{x}$", TextStyle{.fontSize = 40},
                        owner);
  ASSERT_FALSE(broken.typeset());
  const Gdk::RGBA red = inkOf(broken);
  EXPECT_GT(red.get_red(), 0.9);
  EXPECT_LT(red.get_green(), 0.4);

  TypesetFormula formula("x^2", "$x^2$", TextStyle{.fontSize = 40}, owner);
  if (!formula.typeset()) GTEST_SKIP() << "no math engine in this build";
  setTheme(ThemeMode::dark);
  EXPECT_GT(inkOf(formula).get_red(), 0.95);
  setTheme(ThemeMode::light);
  EXPECT_LT(inkOf(formula).get_red(), 0.05);
}

}  // namespace
}  // namespace corvelo::markdown
