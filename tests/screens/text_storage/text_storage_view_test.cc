// The text storage page under the test display: typed boxes come back when the page opens
// again, and a large grid builds only the rows in view.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "lib/screens/text_storage/text_storage_dialogs.h"
#include "lib/screens/text_storage/text_storage_page.h"
#include "lib/ui/control_names.h"
#include "lib/utils/app_setting.h"
#include "screens/markdown_editor/documents_view_test.h"

namespace corvelo {
namespace {

class TextStorageViewTest : public testing::DocumentsViewTest {
 protected:
  TextStoragePage& openPage() {
    page = &mount(Gtk::make_managed<TextStoragePage>(notebook.store, clipboard));
    runLoopUntil([&] {
      return !page->state().loading() && page->grid() && !page->grid()->state().loading() &&
             page->grid()->builtRows() > 0;
    });
    return *page;
  }
  void closePage() {
    unmount();
    page = nullptr;
  }
  // The box's editor, opened as a click into the box opens it.
  Gtk::TextView& box(int position) {
    TextBoxCell* cell = page->grid()->cellAt(position);
    if (!cell) throw std::runtime_error("no box " + std::to_string(position));
    return cell->startEditing();
  }

  template <typename Dialog>
  static Dialog* shownDialog() {
    for (Gtk::Window* window : Gtk::Window::list_toplevels())
      if (auto* dialog = dynamic_cast<Dialog*>(window); dialog && dialog->get_visible())
        return dialog;
    return nullptr;
  }

  TextStoragePage* page = nullptr;
};

TEST_F(TextStorageViewTest, TheGridKeepsWhatWasTypedInTwoBoxes) {
  openPage();
  EXPECT_EQ(page->state().folderNames(), std::vector<std::string>{"Default"});
  box(0).get_buffer()->insert_at_cursor("first box");
  box(5).get_buffer()->insert_at_cursor("sixth box");
  EXPECT_TRUE(page->grid()->state().savePending(0));
  EXPECT_TRUE(page->grid()->state().savePending(5));
  closePage();  // within the 500 ms: what is pending is stored as the page goes

  openPage();
  EXPECT_EQ(box(0).get_buffer()->get_text().raw(), "first box");
  EXPECT_EQ(box(5).get_buffer()->get_text().raw(), "sixth box");
  EXPECT_EQ(box(1).get_buffer()->get_text().raw(), "");

  clipboard.text = "from the clipboard";
  runLoopUntil([&] { return page->grid()->cellAt(1)->hasButtons(); });  // after the first frame
  ui::findControl<Gtk::Button>(*page, "text_storage.box.1.paste")->clicked();
  runLoopUntil([&] { return box(1).get_buffer()->get_text().raw() == "from the clipboard"; });
  ui::findControl<Gtk::Button>(*page, "text_storage.box.0.clear")->clicked();
  EXPECT_EQ(box(0).get_buffer()->get_text().raw(), "");
  EXPECT_EQ(host->shownTitle(), tr("text_storage.messages.cleared"));
}

TEST_F(TextStorageViewTest, ALargeGridBuildsOnlyTheRowsInView) {
  runUntilDone(AppSetting::setUserIntConfig("txt_row_count", 100));
  runUntilDone(AppSetting::setUserIntConfig("txt_col_count", 10));
  openPage();
  TextListWidget& grid = *page->grid();
  EXPECT_EQ(grid.state().boxCount(), 1000);
  EXPECT_LT(grid.builtRows(), 30u) << "of 100 rows";
  EXPECT_NE(ui::findControl<Gtk::Widget>(*page, "text_storage.box.9.text"), nullptr);
  EXPECT_EQ(ui::findControl<Gtk::Widget>(*page, "text_storage.box.999.text"), nullptr);
  EXPECT_EQ(ui::findControl<Gtk::TextView>(*page, "text_storage.box.0"), nullptr)
      << "an editor is made only for a box that is clicked into";
}

TEST_F(TextStorageViewTest, AFolderIsAddedThroughItsDialog) {
  openPage();
  ui::findControl<Gtk::Button>(*page, "text_storage.add")->clicked();
  FolderNameDialog* dialog = nullptr;
  runLoopUntil([&] { return (dialog = shownDialog<FolderNameDialog>()) != nullptr; });
  dialog->okButton().clicked();
  EXPECT_TRUE(dialog->get_visible()) << "a blank name keeps the dialog open";
  dialog->entry().set_text("  Work  ");
  dialog->okButton().clicked();
  runLoopUntil([&] {
    return page->state().folderNames().size() == 2 && page->grid() &&
           page->grid()->folderName() == "Work";
  });
  EXPECT_EQ(page->state().folderNames().back(), "Work");
  EXPECT_EQ(ui::findControl<Gtk::Notebook>(*page, "text_storage.tabs")->get_current_page(), 1);

  // The grid size dialog: 3 rows of 2 boxes in every tab.
  ui::findControl<Gtk::Button>(*page, "text_storage.settings")->clicked();
  GridSizeDialog* size = nullptr;
  runLoopUntil([&] { return (size = shownDialog<GridSizeDialog>()) != nullptr; });
  size->rowScale().set_value(3);
  size->columnScale().set_value(2.7);
  ui::findControl<Gtk::Button>(*size, "text_storage.settings.ok")->clicked();
  runLoopUntil([&] {
    return page->grid() && page->grid()->state().boxCount() == 6 &&
           !page->grid()->state().loading();
  });
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("txt_row_count", 0)), 3);
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("txt_col_count", 0)), 2);
}

// An accessible object of that name under the page, found as assistive tools walk the tree.
AtkObject* accessibleNamed(AtkObject* node, const std::string& name) {
  const char* own = atk_object_get_name(node);
  if (own && name == own) return node;
  for (int i = 0; i < atk_object_get_n_accessible_children(node); ++i) {
    AtkObject* child = atk_object_ref_accessible_child(node, i);
    AtkObject* found = child ? accessibleNamed(child, name) : nullptr;
    if (child) g_object_unref(child);
    if (found) return found;
  }
  return nullptr;
}

// The folder buttons beside the tabs are reachable by assistive tools, and they press.
TEST_F(TextStorageViewTest, TheFolderButtonsAreInTheAccessibilityTree) {
  openPage();
  AtkObject* root = page->get_accessible()->gobj();
  std::map<std::string, AtkObject*> found;
  for (const char* control : {"text_storage.add", "text_storage.settings"}) {
    auto* button = ui::findControl<Gtk::Button>(*page, control);
    ASSERT_NE(button, nullptr) << control;
    const std::string shown = ui::accessibleNameOf(*button);
    ASSERT_FALSE(shown.empty()) << control;
    found[control] = accessibleNamed(root, shown);
    EXPECT_NE(found[control], nullptr) << shown;
  }
  ASSERT_NE(found["text_storage.add"], nullptr);
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(found["text_storage.add"]), 0));
  FolderNameDialog* dialog = nullptr;
  runLoopUntil([&] { return (dialog = shownDialog<FolderNameDialog>()) != nullptr; });
  dialog->entry().set_text("Notes");
  dialog->okButton().clicked();
  runLoopUntil([&] { return page->state().folderNames().size() == 2; });
}

// Assistive tools find each box as editable text named by its number, with its text, and
// once it is reached, the editor under the same name.
TEST_F(TextStorageViewTest, TheBoxesAreEditableTextToAssistiveTools) {
  openPage();
  box(2).get_buffer()->insert_at_cursor("third box");
  closePage();
  openPage();
  AtkObject* root = page->get_accessible()->gobj();
  const std::string name = trParams("text_storage.box_name", {{"number", "3"}});
  AtkObject* shown = accessibleNamed(root, name);
  ASSERT_NE(shown, nullptr) << name;
  EXPECT_EQ(atk_object_get_role(shown), ATK_ROLE_ENTRY);
  EXPECT_STREQ(atk_object_get_description(shown), "third box");

  box(2);
  AtkObject* editor = accessibleNamed(root, name);
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(ATK_IS_EDITABLE_TEXT(editor));
}

// A box holding a long pasted log, or one long word, shows what fits in its cell and asks for
// no more room than the cell has. Its last line shows no start of the lines below it, and an
// ellipsis tells that more follows.
TEST_F(TextStorageViewTest, ABoxShowsNoMoreThanItsCellHoldsWhateverItsText) {
  std::string log, shortLines;
  for (int line = 0; line < 2600; ++line) {
    log += "worker " + std::to_string(line) + " " + std::string(300, 'x') + "\n";
    shortLines += "relay " + std::to_string(line) + " in " + std::to_string(line % 9) + " ms\n";
  }
  const std::string texts[] = {log, std::string(200 * 1024, 'w'), shortLines};
  for (const std::string& text : texts) {
    runUntilDone(notebook.store.run<void>([&text](DocumentStore::Tables& tables) {
      std::string folder;
      for (const auto& row : tables.getTxtFolders())
        if (DocumentStore::textOf(row, "name") == "Default")
          folder = DocumentStore::textOf(row, "id");
      if (folder.empty()) folder = DocumentStore::textOf(tables.createTxtFolder("Default"), "id");
      tables.saveTxtItem(folder, 0, text);
    }));
    openPage();
    auto* area = ui::findControl<Gtk::EventBox>(*page, "text_storage.box.0.text");
    ASSERT_NE(area, nullptr);
    auto* label = dynamic_cast<Gtk::Label*>(area->get_child());
    ASSERT_NE(label, nullptr);
    EXPECT_LT(label->get_text().bytes(), 64u * 1024) << "measured from a bounded beginning";
    TextBoxCell* cell = page->grid()->cellAt(0);
    int cellWidth = 0, cellHeight = 0, minimum = 0, natural = 0;
    cell->get_size_request(cellWidth, cellHeight);
    label->get_preferred_height_for_width(std::max(cellWidth - 16, 1), minimum, natural);
    EXPECT_LE(natural, cellHeight) << "the text stays inside its cell";
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
    EXPECT_TRUE(label->get_text().raw().ends_with("\u2026")) << "more follows";
    const auto layout = label->get_layout();
    const std::string shown = layout->get_text();
    for (int i = 0; i < layout->get_line_count(); ++i) {
      const auto line = layout->get_line(i);
      const std::string lineText = shown.substr(line->get_start_index(), line->get_length());
      const size_t separator = lineText.find("\u2028");
      EXPECT_TRUE(separator == std::string::npos || separator + 3 == lineText.size())
          << "a shown line runs two lines of the text together: " << lineText;
    }
    EXPECT_EQ(page->grid()->state().text(0), text) << "the box keeps its whole text";
    closePage();
  }
}

// Boxes written by other programs or damaged files, which a text field refuses as they are:
// the box shows them with U+FFFD, clicking into it stores nothing, and the first key keeps the
// original in a file before the box is stored over.
TEST_F(TextStorageViewTest, ABoxTheFieldRefusesIsShownReplacedAndItsOriginalKept) {
  auto storedBox = [&] {
    return runUntilDone(notebook.store.run<std::string>([](DocumentStore::Tables& tables) {
      for (const auto& folder : tables.getTxtFolders())
        for (const auto& item : tables.getTxtItems(folder["id"].get<std::string>()))
          if (item["position"] == 0) return DocumentStore::textOf(item, "content");
      return std::string("(none)");
    }));
  };
  const auto kept = notebook.dir.path() / "corvelo" / "recovered_documents";
  for (const testing::RefusedText& c : testing::refusedTexts()) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(kept);
    runUntilDone(notebook.store.run<void>([&c](DocumentStore::Tables& tables) {
      std::string folder;
      for (const auto& row : tables.getTxtFolders())
        if (DocumentStore::textOf(row, "name") == "Default")
          folder = DocumentStore::textOf(row, "id");
      if (folder.empty()) folder = DocumentStore::textOf(tables.createTxtFolder("Default"), "id");
      tables.saveTxtItem(folder, 0, c.stored);
    }));
    openPage();
    auto buffer = box(0).get_buffer();
    EXPECT_EQ(buffer->get_text().raw(), c.shown);
    runLoopUntil([&] { return !page->grid()->state().savePending(0); });
    notebook.settle();
    EXPECT_EQ(storedBox(), c.stored) << "clicking into the box stores nothing";

    buffer->place_cursor(buffer->end());
    buffer->insert_at_cursor("y");
    runLoopUntil([&] { return !page->grid()->state().savePending(0); });
    notebook.settle();
    EXPECT_EQ(storedBox(), c.shown + "y");
    ASSERT_TRUE(std::filesystem::is_directory(kept));
    EXPECT_EQ(testing::filesIn(kept), std::vector<std::string>{c.stored})
        << "the original, byte for byte, once";
    closePage();
  }
}

}  // namespace
}  // namespace corvelo
