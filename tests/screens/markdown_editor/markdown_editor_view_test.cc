// The editor's view under the test display: typing lands in the store and comes back when
// the page is opened again; the toolbar and the preview work on the field.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/markdown_renderer/markdown_view.h"
#include "lib/screens/markdown_editor/markdown_editor_page.h"
#include "lib/ui/control_names.h"
#include "screens/markdown_editor/documents_view_test.h"

namespace corvelo {
namespace {

// Fixture that mounts a MarkdownEditor on the notebook's store and the fixture's clipboard, and
// keeps a pointer to it between openPage and closePage so tests can reach its controls by name and
// reopen a fresh page on the same stored data.
class EditorViewTest : public testing::DocumentsViewTest {
 protected:
  // Settling after mounting lets the page's start-up work against the store finish before a test
  // reads its list or state; the reference stays valid until closePage.
  MarkdownEditor& openPage() {
    page = &mount(Gtk::make_managed<MarkdownEditor>("MDNew", notebook.store, clipboard));
    notebook.settle();
    return *page;
  }
  // Clearing the pointer means control() after closing reaches null rather than a destroyed
  // widget; a test that reopens must call openPage again.
  void closePage() {
    unmount();
    page = nullptr;
  }
  // Throws when no control under the page has that name, so a renamed control fails the test with
  // its name instead of a null dereference.
  template <typename W>
  W& control(const std::string& name) {
    auto* widget = ui::findControl<W>(*page, name);
    if (!widget) throw std::runtime_error("no control " + name);
    return *widget;
  }

  // Set by openPage, null after closePage.
  MarkdownEditor* page = nullptr;
};

TEST_F(EditorViewTest, TypedTextIsThereWhenThePageOpensAgain) {
  openPage();
  control<Gtk::Button>("markdown_editor.new_document").clicked();
  // The new document is made asynchronously; its id is known only once the state reports one.
  runLoopUntil([&] { return page->state().currentMarkdownId().has_value(); });
  const std::string id = *page->state().currentMarkdownId();
  auto buffer = page->field().get_buffer();
  EXPECT_EQ(buffer->get_text().raw(), tr("markdown_editor.new_content"));
  buffer->place_cursor(buffer->end());
  buffer->insert_at_cursor(" Typed here.");
  // The insert reaches the state as a content change, which starts the autosave timer.
  EXPECT_TRUE(page->state().autoSavePending());
  runLoopUntil([&] { return !page->state().autoSavePending(); });  // the 500 ms pass
  notebook.settle();
  // The second page reads only from the store, so the write must have landed before this page
  // goes.
  closePage();

  openPage();
  // Rows are named after the document id, so this is the row of the document made above.
  auto& row = control<Gtk::ListBoxRow>("markdown_editor.document." + id);
  row.activate();
  runLoopUntil([&] { return page->state().currentMarkdownId() == id; });
  EXPECT_EQ(page->field().get_buffer()->get_text().raw(), tr("markdown_editor.new_content") + " Typed here.");
  EXPECT_FALSE(page->state().autoSavePending()) << "showing a document is no edit";
}

// Rows written by other programs, other versions or damaged files, which the text buffer
// refuses as they are: the field shows them with U+FFFD, opening stores nothing, and the first
// edit keeps the original in a file before it is stored over.
TEST_F(EditorViewTest, AStoredTextTheFieldRefusesIsShownReplacedAndItsOriginalKept) {
  // Cleared at the start of each case so the checks below count only that case's copy.
  const auto kept = notebook.dir.path() / "corvelo" / "recovered_documents";
  for (const testing::RefusedText& c : testing::refusedTexts()) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(kept);
    // Created straight through the store with the raw bytes, so the field meets them only when the
    // row is opened.
    const std::string id = runUntilDone(notebook.store.run<std::string>([&c](DocumentStore::Tables& tables) {
      return DocumentStore::textOf(tables.createMarkdown(c.stored), "id");
    }));
    openPage();
    control<Gtk::ListBoxRow>("markdown_editor.document." + id).activate();
    runLoopUntil([&] { return page->state().currentMarkdownId() == id; });
    auto buffer = page->field().get_buffer();
    EXPECT_EQ(buffer->get_text().raw(), c.shown);
    // Waiting out any autosave and settling shows that opening scheduled no write that changed the
    // stored row.
    runLoopUntil([&] { return !page->state().autoSavePending(); });
    notebook.settle();
    EXPECT_EQ(notebook.documents(), std::vector<std::string>{c.stored}) << "opening stores nothing";

    buffer->place_cursor(buffer->end());
    buffer->insert_at_cursor("y");
    runLoopUntil([&] { return !page->state().autoSavePending(); });
    notebook.settle();
    EXPECT_EQ(notebook.documents(), std::vector<std::string>{c.shown + "y"});
    // The first edit stores the shown text plus "y", and the original bytes are copied into the
    // folder.
    ASSERT_TRUE(std::filesystem::is_directory(kept));
    EXPECT_EQ(testing::filesIn(kept), std::vector<std::string>{c.stored})
        << "the original, byte for byte, once";
    // A second edit must not copy again; the folder still holds one file.
    buffer->insert_at_cursor("z");
    runLoopUntil([&] { return !page->state().autoSavePending(); });
    notebook.settle();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(kept), {}), 1) << "copied once";
    closePage();
    // Deleting the row keeps the next case's documents() down to its own row.
    runUntilDone(notebook.store.run<void>([id](DocumentStore::Tables& tables) { tables.deleteMarkdown(id); }));
  }
}

// What the field shows of a long text differs from the text for a while (the rest still on its
// way) or for good (breaks in a word too long for a line): what the user types is stored with
// the whole text as it is, and copying the markdown gives it as stored.
TEST_F(EditorViewTest, TypingIntoALongTextStoresTheWholeTextAsItIs) {
  struct Case {
    const char* what;
    std::string text;
  };
  // Over 1 MiB of lines, so the field is still filling when the row is opened.
  std::string lines;
  while (lines.size() < 1024 * 1024) lines += "A line of a long document, long enough to matter.\n";
  const Case cases[] = {
      {"a document still arriving in the field", lines},
      {"a word too long for a line", "hash: " + std::string(50 * 1024, 'a') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = runUntilDone(notebook.store.run<std::string>([&c](DocumentStore::Tables& tables) {
      return DocumentStore::textOf(tables.createMarkdown(c.text), "id");
    }));
    openPage();
    control<Gtk::ListBoxRow>("markdown_editor.document." + id).activate();
    runLoopUntil([&] { return page->state().currentMarkdownId() == id; });
    auto buffer = page->field().get_buffer();
    // The buffer differs from the stored text here, so the store receiving "Z" plus the exact
    // original shows the save is not built from the buffer alone.
    EXPECT_NE(buffer->get_text().raw(), c.text) << "shown otherwise than stored";
    buffer->insert(buffer->begin(), "Z");
    runLoopUntil([&] { return !page->state().autoSavePending(); });
    notebook.settle();
    EXPECT_EQ(notebook.documents(), std::vector<std::string>{"Z" + c.text});
    // Copying the markdown must give the stored text, not what the field shows.
    control<Gtk::Button>("markdown_editor.copy_markdown").clicked();
    notebook.settle();
    EXPECT_EQ(clipboard.text, "Z" + c.text);
    closePage();
    runUntilDone(notebook.store.run<void>([id](DocumentStore::Tables& tables) { tables.deleteMarkdown(id); }));
  }
}

// A long document is edited and formatted while it still fills, then left for another one
// before it has filled: each keeps its own text, edits and all.
TEST_F(EditorViewTest, ADocumentLeftWhileItFillsKeepsItsTextAndTheNextOneItsOwn) {
  std::string first, second;
  while (first.size() < 1024 * 1024) first += "A line of the first document.\n";
  while (second.size() < 1024 * 1024) second += "A line of the second document, another one.\n";
  auto seed = [&](const std::string& text) {
    return runUntilDone(notebook.store.run<std::string>([text](DocumentStore::Tables& tables) {
      return DocumentStore::textOf(tables.createMarkdown(text), "id");
    }));
  };
  const std::string firstId = seed(first), secondId = seed(second);
  auto storedText = [&](const std::string& id) {
    return runUntilDone(notebook.store.run<std::string>([id](DocumentStore::Tables& tables) {
      return DocumentStore::textOf(*tables.getMarkdown(id), "content");
    }));
  };
  openPage();
  auto buffer = page->field().get_buffer();
  control<Gtk::ListBoxRow>("markdown_editor.document." + firstId).activate();
  runLoopUntil([&] { return page->state().currentMarkdownId() == firstId; });
  // The text is ASCII, so a complete buffer would have as many characters as the text has bytes;
  // fewer means it is still filling.
  ASSERT_LT(static_cast<size_t>(buffer->get_char_count()), first.size()) << "still filling";
  buffer->insert(buffer->begin(), "Z");
  // Offsets 1 to 7 are "A line" after the inserted Z; bold turns the first line, 30 bytes long,
  // into "Z**A line** of the first document.\n", hence first.substr(30) below.
  buffer->select_range(buffer->get_iter_at_offset(1), buffer->get_iter_at_offset(7));
  control<Gtk::Button>("markdown_editor.toolbar.bold").clicked();
  // Switching happens before the first document has filled, so its unfilled rest must still be
  // stored with the edits.
  control<Gtk::ListBoxRow>("markdown_editor.document." + secondId).activate();
  runLoopUntil([&] { return page->state().currentMarkdownId() == secondId; });
  ASSERT_LT(static_cast<size_t>(buffer->get_char_count()), second.size()) << "still filling";
  buffer->insert(buffer->begin(), "Y");
  runLoopUntil([&] { return !page->state().autoSavePending(); });
  notebook.settle();
  // Compared whole (a failure would print megabytes).
  EXPECT_TRUE(storedText(firstId) == "Z**A line** of the first document.\n" + first.substr(30));
  EXPECT_TRUE(storedText(secondId) == "Y" + second);
  // The buffer finally holds the whole second document plus the inserted Y, second.size() + 1
  // characters.
  runLoopUntil([&] { return static_cast<size_t>(buffer->get_char_count()) == second.size() + 1; });
  EXPECT_TRUE(buffer->get_text().raw() == "Y" + second);
  closePage();
}

TEST_F(EditorViewTest, ToolbarFormatsTheSelectionAndThePreviewShowsTheText) {
  openPage();
  auto buffer = page->field().get_buffer();
  // "make this " is 10 characters, so offsets 10 to 14 select "bold".
  buffer->set_text("make this bold");
  buffer->select_range(buffer->get_iter_at_offset(10), buffer->get_iter_at_offset(14));
  control<Gtk::Button>("markdown_editor.toolbar.bold").clicked();
  EXPECT_EQ(buffer->get_text().raw(), "make this **bold**");
  // Offset 16 is after "**bold", before the closing marks.
  EXPECT_EQ(buffer->get_insert()->get_iter().get_offset(), 16);

  runLoopUntil([&] { return !page->state().autoSavePending(); });
  notebook.settle();
  // Switching to the preview shows the field's text, turns the formatting buttons off and renames
  // the mode button to the edit tooltip.
  control<Gtk::Button>("markdown_editor.mode").clicked();
  auto& preview = control<markdown::LongMarkdownView>("markdown_editor.preview");
  EXPECT_EQ(preview.markdown(), "make this **bold**");
  EXPECT_FALSE(control<Gtk::Button>("markdown_editor.toolbar.bold").get_sensitive());
  EXPECT_EQ(ui::accessibleNameOf(control<Gtk::Button>("markdown_editor.mode")), tr("markdown_editor.tooltips.edit"));
}

// A long preview holds only the parts near the view; select-all then copy copies the whole
// document, not the part the keys were pressed in.
TEST_F(EditorViewTest, SelectAllAndCopyInALongPreviewCopyTheWholeDocument) {
  std::string text;
  int last = 0;
  // When the loop ends, last is one past the number of the final paragraph, and the text is over
  // 140 KiB.
  for (; text.size() < 140 * 1024; ++last)
    text += "Paragraph " + std::to_string(last) + " of a long document.\n\n";
  const std::string id = runUntilDone(notebook.store.run<std::string>([&text](DocumentStore::Tables& tables) {
    return DocumentStore::textOf(tables.createMarkdown(text), "id");
  }));
  openPage();
  control<Gtk::ListBoxRow>("markdown_editor.document." + id).activate();
  runLoopUntil([&] { return page->state().currentMarkdownId() == id; });
  control<Gtk::Button>("markdown_editor.mode").clicked();
  auto& preview = control<markdown::LongMarkdownView>("markdown_editor.preview");
  // Waits until the preview has split the text into more than one part and built a view for the
  // first.
  runLoopUntil([&] { return preview.partCount() > 1 && preview.partView(0) != nullptr; });
  ASSERT_LT(preview.partView(0)->markdown().size(), text.size() / 2) << "the part holds the start only";
  preview.partView(0)->selectAll();
  preview.partView(0)->copySelection();
  // last - 1 is the number of the final paragraph, which lies far outside the first part.
  const std::string lastParagraph = "Paragraph " + std::to_string(last - 1) + " of a long document.";
  runLoopUntil([&] { return clipboard.text && clipboard.text->find(lastParagraph) != std::string::npos; });
  // rfind from position 0 succeeds only if the clipboard starts with paragraph 0, so the copy
  // begins at the document's start.
  EXPECT_EQ(clipboard.text->rfind("Paragraph 0 of a long document.", 0), 0u);
  closePage();
}

TEST_F(EditorViewTest, TheToolbarShowsWhatFitsAndMovesTheRestToItsMenu) {
  std::vector<std::string> formats;
  // Each format request is recorded as prefix|suffix, so a count of entries shows whether a button
  // or menu entry formatted.
  MarkdownToolbar toolbar([&](std::string_view prefix, std::string_view suffix) {
    formats.push_back(std::string(prefix) + "|" + std::string(suffix));
  });
  struct Case { int width; size_t shown; };
  toolbar.show_all();
  int minimum = 0, natural = 0;
  // Widths and heights are asked for before allocating; the natural height is reused for each
  // allocation.
  toolbar.get_preferred_width(minimum, natural);
  toolbar.get_preferred_height(minimum, natural);
  // At 520 pixels all 13 buttons show, one pixel less moves one into the menu, and at 39 none
  // show; the menu always holds the 13 minus those shown.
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
  // Once disabled, neither the menu entry nor the bold button may add a format, so the count stays
  // at one.
  toolbar.setEnabled(false);
  table->activate();
  ui::findControl<Gtk::Button>(toolbar, "markdown_editor.toolbar.bold")->clicked();
  EXPECT_EQ(formats.size(), 1u) << "while previewing no entry or button formats";
  EXPECT_EQ(ui::accessibleNameOf(*ui::findControl<Gtk::Button>(toolbar, "markdown_editor.toolbar.more")),
            tr("markdown.markdown_toolbar.more"));
}

}  // namespace
}  // namespace corvelo
