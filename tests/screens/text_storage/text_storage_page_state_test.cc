// The text storage page's folders and grid size against a real notebook.
#include "lib/screens/text_storage/text_storage_page_state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "lib/services/database/sqlite_connection.h"
#include "lib/utils/app_setting.h"
#include "screens/markdown_editor/temp_notebook.h"
#include "ui/app_texts.h"
#include "utils/settings_test_base.h"

namespace corvelo {
namespace {

using Names = std::vector<std::string>;

// Fixture on the settings test base. The hooks record snackbars as "key|seconds", logged event
// names, and notices.
class TextStorageTest : public testing::SettingsTestBase {
 protected:
  // What the pages handed to the store as they went lands before the notebook goes.
  void TearDown() override { notebook.settle(); }
  // Opens a page, waits for its folders to load, and settles, so rows the load wrote (such as a
  // new Default folder) are in the notebook before the test reads them.
  std::unique_ptr<TextStoragePageState> open() {
    auto page = std::make_unique<TextStoragePageState>(
        notebook.store, TextStoragePageState::Hooks{
                            .redraw = [] {},
                            .snackbar = [this](const std::string& key, int seconds) {
                              snackbars.push_back(key + "|" + std::to_string(seconds));
                            },
                            .logEvent = [this](const std::string& event) { events.push_back(event); },
                            .notice = [this](const std::string& text) { notices.push_back(text); }});
    runUntilDone(page->loadFolders());
    settle();
    return page;
  }
  void settle() { notebook.settle(); }
  // Folder names as the store returns them, read straight from the tables rather than through the
  // page.
  Names storedFolders() {
    return runUntilDone(notebook.store.run<Names>([](DocumentStore::Tables& tables) {
      Names names;
      for (const auto& row : tables.getTxtFolders()) names.push_back(row["name"].get<std::string>());
      return names;
    }));
  }

  VirtualTime time;
  testing::TempNotebook notebook;
  std::vector<std::string> snackbars, events, notices;
};

TEST_F(TextStorageTest, ANotebookWithoutFoldersGetsDefault) {
  // Removes every folder, so the page must make and store a Default folder itself.
  runUntilDone(notebook.store.run<void>([](DocumentStore::Tables& tables) {
    for (const auto& row : tables.getTxtFolders()) tables.deleteTxtFolder(row["id"].get<std::string>());
  }));
  auto page = open();
  EXPECT_EQ(page->folderNames(), Names{"Default"});
  EXPECT_EQ(storedFolders(), Names{"Default"});
  EXPECT_FALSE(page->loading());
  EXPECT_FALSE(page->failed());
  // "inTxtTMP" is logged once per folder load; the rename test below sees it a second time after
  // its reload.
  EXPECT_EQ(events, Names{"inTxtTMP"});
  EXPECT_EQ(page->rowCount(), 5);
  EXPECT_EQ(page->columnCount(), 4);
}

// Another program's database that sorts first: the folders of the user's notebook are shown,
// the file is named once and stays as it was.
TEST_F(TextStorageTest, AForeignDatabaseSortingFirstIsNamedOnceAndLeftAlone) {
  testing::AppTexts texts;  // the notice is read in the user's words
  auto first = open();
  runUntilDone(first->addNewFolder("Work"));
  settle();
  first.reset();
  // A database holding another program's table is made beside the notebook. Its bytes are taken
  // before the page opens and compared afterwards.
  const std::string foreign = notebook.file("0ther");
  {
    database::SqliteConnection db(foreign);
    db.exec("CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url TEXT)");
  }
  // Reads the whole file in binary, so any change to it shows.
  auto bytes = [&] {
    std::ifstream in(foreign, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes();
  auto page = open();
  EXPECT_EQ(page->folderNames(), (Names{"Default", "Work"}));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("0ther.covdata"), std::string::npos) << notices[0];
  // A second load on the same page must not repeat the notice.
  runUntilDone(page->loadFolders());
  settle();
  EXPECT_EQ(notices.size(), 1u) << "said once per opening of the page";
  EXPECT_EQ(bytes(), before);
}

TEST_F(TextStorageTest, AddingKeepsNamesDistinctAndPutsTheNewTabLast) {
  auto page = open();
  runUntilDone(page->addNewFolder("Zeta"));
  runUntilDone(page->addNewFolder("Alpha"));
  EXPECT_EQ(page->folderNames(), (Names{"Default", "Zeta", "Alpha"}));
  EXPECT_EQ(page->selectedTab(), 2);
  // An exact duplicate name gives category_exists for 2 s; "alpha" differs only in letter case and
  // is added.
  runUntilDone(page->addNewFolder("Alpha"));
  EXPECT_EQ(snackbars, Names{"text_storage.category_exists|2"});
  runUntilDone(page->addNewFolder("alpha"));
  EXPECT_EQ(page->folderNames().back(), "alpha") << "letter case makes another name";

  // A rename reloads: the tabs come back in name order on the first tab.
  runUntilDone(page->renameFolder("Zeta", "Beta"));
  settle();
  // After a rename the folders come in byte order, uppercase before lowercase: "Alpha", "Beta",
  // "Default", "alpha".
  EXPECT_EQ(page->folderNames(), (Names{"Alpha", "Beta", "Default", "alpha"}));
  EXPECT_EQ(page->selectedTab(), 0);
  EXPECT_EQ(events, (Names{"inTxtTMP", "inTxtTMP"}));

  // Renaming to a name already taken gives category_exists. Renaming an unknown folder gives
  // rename_category_failed for 3 s, and neither changes the stored names.
  runUntilDone(page->renameFolder("Beta", "Alpha"));
  runUntilDone(page->renameFolder("Gone", "New"));
  settle();
  EXPECT_EQ(snackbars.back(), "text_storage.rename_category_failed|3");
  EXPECT_EQ(snackbars[snackbars.size() - 2], "text_storage.category_exists|2");
  EXPECT_EQ(storedFolders(), (Names{"Alpha", "Beta", "Default", "alpha"}));
}

TEST_F(TextStorageTest, DeletingTheLastFolderLeavesAnEmptyDefault) {
  auto page = open();
  const std::string id = page->folderIds().at("Default");
  runUntilDone(notebook.store.run<void>([id](DocumentStore::Tables& tables) { tables.saveTxtItem(id, 0, "gone"); }));
  // Removing the only folder puts a fresh Default with a new id in its place; the test checks the
  // item saved at position 0 is gone with the old folder.
  runUntilDone(page->removeFolder("Default"));
  EXPECT_EQ(page->folderNames(), Names{"Default"});
  EXPECT_NE(page->folderIds().at("Default"), id);
  EXPECT_TRUE(notebook.boxes("Default").empty()) << "the texts went with the folder";
  runUntilDone(page->removeFolder("Nowhere"));
  EXPECT_TRUE(snackbars.empty()) << "an unknown name does nothing";
}

TEST_F(TextStorageTest, GridSizesFromTheSettingsAreHeldToTheOfferedRange) {
  struct Case { const char* rows; const char* columns; int wantRows, wantColumns; };
  // Settings given as text are clamped: "500" gives 100, "-4" gives 1, and "9999999999", beyond
  // 32-bit range, gives 100.
  for (const Case& c : {Case{"3", "2", 3, 2}, Case{"500", "50", 100, 10}, Case{"0", "-4", 1, 1},
                        Case{"9999999999", "10", 100, 10}}) {
    // As the remote configuration writes them: text.
    runUntilDone(AppSetting::setUserStringConfig(TextStoragePageState::kRowCountKey, c.rows));
    runUntilDone(AppSetting::setUserStringConfig(TextStoragePageState::kColumnCountKey, c.columns));
    auto page = open();
    EXPECT_EQ(page->rowCount(), c.wantRows) << c.rows;
    EXPECT_EQ(page->columnCount(), c.wantColumns) << c.columns;
  }
  auto page = open();
  // Saving 3×2 writes both keys as integers, which are read back here.
  runUntilDone(page->saveGridSize(3, 2));
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig(TextStoragePageState::kRowCountKey, 0)), 3);
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig(TextStoragePageState::kColumnCountKey, 0)), 2);
  EXPECT_EQ(page->rowCount() * page->columnCount(), 6);
}

TEST_F(TextStorageTest, AFailedLoadIsShownWithTheStoresMessage) {
  storedFolders();  // the notebook file exists
  notebook.execute("DROP TABLE txtfolder");
  // A txtfolder table with only an id column, which the folder query cannot read.
  notebook.execute("CREATE TABLE txtfolder (id TEXT)");  // a table the query cannot read
  auto page = open();
  EXPECT_TRUE(page->failed());
  // rfind from position 0 tests only that the text begins with "Exception: ".
  EXPECT_EQ(page->failureText().rfind("Exception: ", 0), 0u) << page->failureText();
  // Even after a failed load the page offers a Default folder.
  EXPECT_EQ(page->folderNames(), Names{"Default"});
}

}  // namespace
}  // namespace corvelo
