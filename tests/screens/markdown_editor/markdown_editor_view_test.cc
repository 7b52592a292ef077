// The editor's view under the test display: typing lands in the store and comes back when
// the page is opened again; the toolbar and the preview work on the field.
#include <gtest/gtest.h>

#include "lib/screens/markdown_editor/markdown_editor_page.h"
#include "lib/ui/control_names.h"
#include "screens/markdown_editor/documents_view_test.h"

namespace corvelo {
namespace {

class EditorViewTest : public testing::DocumentsViewTest {
 protected:
  MarkdownEditor& openPage() {
    page = &mount(Gtk::make_managed<MarkdownEditor>("MDNew", notebook.store, clipboard));
    notebook.settle();
    return *page;
  }
  void closePage() {
    unmount();
    page = nullptr;
  }
  template <typename W>
  W& control(const std::string& name) {
    auto* widget = ui::findControl<W>(*page, name);
    if (!widget) throw std::runtime_error("no control " + name);
    return *widget;
  }

  MarkdownEditor* page = nullptr;
};

TEST_F(EditorViewTest, TypedTextIsThereWhenThePageOpensAgain) {
  openPage();
  control<Gtk::Button>("markdown_editor.new_document").clicked();
  runLoopUntil([&] { return page->state().currentMarkdownId().has_value(); });
  const std::string id = *page->state().currentMarkdownId();
  auto buffer = page->field().get_buffer();
  EXPECT_EQ(buffer->get_text().raw(), tr("markdown_editor.new_content"));
  buffer->place_cursor(buffer->end());
  buffer->insert_at_cursor(" Typed here.");
  EXPECT_TRUE(page->state().autoSavePending());
  runLoopUntil([&] { return !page->state().autoSavePending(); });  // the 500 ms pass
  notebook.settle();
  closePage();

  openPage();
  auto& row = control<Gtk::ListBoxRow>("markdown_editor.document." + id);
  row.activate();
  runLoopUntil([&] { return page->state().currentMarkdownId() == id; });
  EXPECT_EQ(page->field().get_buffer()->get_text().raw(), tr("markdown_editor.new_content") + " Typed here.");
  EXPECT_FALSE(page->state().autoSavePending()) << "showing a document is no edit";
}

TEST_F(EditorViewTest, ToolbarFormatsTheSelectionAndThePreviewShowsTheText) {
  openPage();
  auto buffer = page->field().get_buffer();
  buffer->set_text("make this bold");
  buffer->select_range(buffer->get_iter_at_offset(10), buffer->get_iter_at_offset(14));
  control<Gtk::Button>("markdown_editor.toolbar.bold").clicked();
  EXPECT_EQ(buffer->get_text().raw(), "make this **bold**");
  EXPECT_EQ(buffer->get_insert()->get_iter().get_offset(), 16);

  runLoopUntil([&] { return !page->state().autoSavePending(); });
  notebook.settle();
  control<Gtk::Button>("markdown_editor.mode").clicked();
  auto& preview = control<markdown::MarkdownView>("markdown_editor.preview");
  EXPECT_EQ(preview.markdown(), "make this **bold**");
  EXPECT_FALSE(control<Gtk::Button>("markdown_editor.toolbar.bold").get_sensitive());
  EXPECT_EQ(ui::accessibleNameOf(control<Gtk::Button>("markdown_editor.mode")), tr("markdown_editor.tooltips.edit"));
}

TEST_F(EditorViewTest, TheToolbarShowsWhatFitsAndMovesTheRestToItsMenu) {
  std::vector<std::string> formats;
  MarkdownToolbar toolbar([&](std::string_view prefix, std::string_view suffix) {
    formats.push_back(std::string(prefix) + "|" + std::string(suffix));
  });
  struct Case { int width; size_t shown; };
  toolbar.show_all();
  int minimum = 0, natural = 0;
  toolbar.get_preferred_width(minimum, natural);
  toolbar.get_preferred_height(minimum, natural);
  for (Case c : {Case{520, 13}, Case{519, 12}, Case{39, 0}}) {
    Gtk::Allocation allocation(0, 0, c.width, natural);
    toolbar.size_allocate(allocation);
    EXPECT_EQ(toolbar.shownButtons(), c.shown) << c.width;
    EXPECT_EQ(toolbar.menu().get_children().size(), 13 - c.shown) << c.width;
  }
  auto* table = ui::findControl<Gtk::MenuItem>(toolbar.menu(), "markdown_editor.toolbar.menu.table");
  ASSERT_NE(table, nullptr);
  table->activate();
  EXPECT_EQ(formats.size(), 1u);
  toolbar.setEnabled(false);
  table->activate();
  ui::findControl<Gtk::Button>(toolbar, "markdown_editor.toolbar.bold")->clicked();
  EXPECT_EQ(formats.size(), 1u) << "while previewing no entry or button formats";
  EXPECT_EQ(ui::accessibleNameOf(*ui::findControl<Gtk::Button>(toolbar, "markdown_editor.toolbar.more")),
            tr("markdown.markdown_toolbar.more"));
}

}  // namespace
}  // namespace corvelo
