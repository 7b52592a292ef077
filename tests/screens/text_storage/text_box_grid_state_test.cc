// The grid of text boxes on virtual time against a real notebook in a temporary folder.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "lib/screens/text_storage/text_box_grid_state.h"
#include "screens/markdown_editor/temp_notebook.h"

namespace corvelo {
namespace {

using namespace std::chrono_literals;
using Boxes = std::map<std::int64_t, std::string>;

// Each test gets its own virtual time, temporary notebook and memory clipboard, so timers, stored
// rows and clipboard text start empty; the hooks record what the grid reports, for the tests to
// compare.
class GridTest : public ::testing::Test {
 protected:
  // What the pages handed to the store as they went lands before the notebook goes.
  void TearDown() override { notebook.settle(); }
  // Builds a grid on the notebook's store and the fixture's clipboard. Box replacements are
  // recorded by position, and snackbars as "key|seconds", for example
  // "text_storage.messages.copied|1".
  std::unique_ptr<TextBoxGridState> grid(const std::string& folder, int rows, int columns) {
    auto made = std::make_unique<TextBoxGridState>(
        notebook.store, clipboard,
        TextBoxGridState::Hooks{.redraw = [] {},
                                .boxReplaced = [this](int position) { replaced.push_back(position); },
                                .snackbar = [this](const std::string& key, int seconds) {
                                  snackbars.push_back(key + "|" + std::to_string(seconds));
                                }});
    // The load is run to completion before the grid is handed out, so every test starts with its
    // boxes read; if it failed, the grid's failure text is printed.
    runUntilDone(made->load(folder, rows, columns));
    EXPECT_FALSE(made->failed()) << made->failure();
    return made;
  }
  void settle() { notebook.settle(); }
  // Looks through every folder's items and returns the updated_at of the first row found at that
  // position, or an empty string when no row is there.
  std::string updatedAt(int position) {
    return runUntilDone(notebook.store.run<std::string>([position](DocumentStore::Tables& tables) {
      for (const auto& folder : tables.getTxtFolders())
        for (const auto& item : tables.getTxtItems(folder["id"].get<std::string>()))
          if (item["position"] == position) return item["updated_at"].get<std::string>();
      return std::string();
    }));
  }

  VirtualTime time;
  testing::TempNotebook notebook;
  MemoryClipboard clipboard;
  std::vector<int> replaced;
  std::vector<std::string> snackbars;
};

// Rows are held to 1..100 and columns to 1..10, with 64-bit input. For example, 101 gives 100, -3
// gives 1, and INT64_MIN columns give 1.
TEST(TextBoxGrid, SizeIsClampedToTheOfferedRange) {
  struct Case { std::int64_t rows, columns; int wantRows, wantColumns; };
  for (auto c : {Case{5, 4, 5, 4}, Case{0, 0, 1, 1}, Case{-3, -1, 1, 1}, Case{101, 11, 100, 10},
                 Case{100, 10, 100, 10}, Case{1, 1, 1, 1}, Case{INT64_MAX, INT64_MIN, 100, 1}}) {
    EXPECT_EQ(TextBoxGridState::clampRows(c.rows), c.wantRows) << c.rows;
    EXPECT_EQ(TextBoxGridState::clampColumns(c.columns), c.wantColumns) << c.columns;
  }
}

// Box 0 changes at 0 ms and at 300 ms, and box 4 at 300 ms. At 600 ms only 300 ms have passed
// since the last change, so nothing is stored. At 850 ms 550 ms have passed, and both boxes are
// written.
TEST_F(GridTest, EachBoxIsSavedHalfASecondAfterItsLastChange) {
  auto work = grid("Work", 5, 4);
  EXPECT_EQ(work->boxCount(), 20);

  work->edit(0, "a");
  time.advance(300ms);
  work->edit(0, "ab");
  work->edit(4, "fifth");
  time.advance(300ms);
  // Lets the writes the store was given land before the notebook is read.
  settle();
  EXPECT_TRUE(notebook.boxes("Work").empty()) << "nothing is written while typing goes on";
  time.advance(250ms);
  settle();
  EXPECT_EQ(notebook.boxes("Work"), (Boxes{{0, "ab"}, {4, "fifth"}}))
      << "two boxes changed within 500 ms are both saved";
}

TEST_F(GridTest, PendingChangesAreStoredWhenTheGridGoesOrTheAppCloses) {
  auto work = grid("Work", 2, 2);
  work->edit(1, "typed just before the grid went");
  time.advance(100ms);
  // The grid goes 100 ms after the edit, well inside the 500 ms delay, so only the teardown can
  // store the text.
  work.reset();
  settle();
  EXPECT_EQ(notebook.boxes("Work"), (Boxes{{1, "typed just before the grid went"}}));

  work = grid("Work", 2, 2);
  work->edit(2, "typed just before closing");
  // Reporting the app as detached is awaited, and the pending box must be written by the time it
  // finishes.
  runUntilDone(AppLifecycle::report(AppLifecycleState::detached));
  // Read from the file, not through the store: the close has already waited for the write.
  EXPECT_EQ(notebook.query("SELECT content FROM txtitems ORDER BY position"),
            (std::vector<std::string>{"typed just before the grid went", "typed just before closing"}));
}

TEST_F(GridTest, AReloadKeepsPendingChangesAndPositionsAcrossSizes) {
  auto work = grid("Work", 5, 4);
  work->edit(4, "five");
  work->edit(19, "twenty");
  // Loading a smaller size while edits are pending. Position 19 lies outside the 6 boxes of a 3×2
  // grid but must survive the reload.
  runUntilDone(work->load("Work", 3, 2));
  EXPECT_EQ(work->boxCount(), 6);
  EXPECT_EQ(work->text(4), "five") << "a text keeps its position when the columns change";
  runUntilDone(work->load("Work", 5, 4));
  EXPECT_EQ(work->text(19), "twenty") << "hidden boxes stay stored and come back";
}

TEST_F(GridTest, CopyPasteAndClearGoThroughTheClipboardAndSaveAtOnce) {
  auto fresh = grid("Fresh", 1, 2);
  EXPECT_EQ(fresh->text(0), "") << "an unknown folder is made, empty";

  fresh->copyText(0);
  EXPECT_FALSE(clipboard.text) << "an empty box copies nothing";
  EXPECT_TRUE(snackbars.empty());

  // Paste with an empty clipboard must leave the box alone and, as the later check shows, report
  // no replacement.
  runUntilDone(fresh->pasteText(0));
  EXPECT_EQ(fresh->text(0), "") << "no text on the clipboard: nothing changes";
  clipboard.text = "pasted";
  runUntilDone(fresh->pasteText(0));
  settle();
  EXPECT_EQ(fresh->text(0), "pasted");
  EXPECT_EQ(notebook.boxes("Fresh"), (Boxes{{0, "pasted"}})) << "no wait for the delay";

  clipboard.text.reset();
  fresh->copyText(0);
  EXPECT_EQ(clipboard.text, "pasted");

  fresh->clearText(0);
  settle();
  EXPECT_EQ(notebook.boxes("Fresh"), (Boxes{{0, ""}})) << "a cleared box keeps its row, empty";
  // Only the paste and the clear report a replacement of box 0. Copying an empty box gives no
  // snackbar, and the paste gives none either.
  EXPECT_EQ(replaced, (std::vector<int>{0, 0}));
  EXPECT_EQ(snackbars, (std::vector<std::string>{"text_storage.messages.copied|1",
                                                 "text_storage.messages.cleared|1"}));
}

TEST_F(GridTest, ClickingIntoABoxSavesItsUnchangedTextLater) {
  auto work = grid("Work", 1, 1);
  work->edit(0, "same");
  time.advance(500ms);
  settle();
  const std::string before = updatedAt(0);
  time.advance(2s);
  // Touching a box with unchanged text still marks it pending, so its row is written again after
  // the delay.
  work->touch(0);
  EXPECT_TRUE(work->savePending(0));
  time.advance(500ms);
  settle();
  EXPECT_EQ(notebook.boxes("Work"), (Boxes{{0, "same"}}));
  // The stored updated_at strings are compared.
  EXPECT_GT(updatedAt(0), before) << "the row's time is renewed";
}

TEST_F(GridTest, AFailedSaveIsKeptForTheViewUntilASaveSucceeds) {
  auto work = grid("Work", 1, 2);
  // Renaming the table away makes the next save fail, while the grid keeps working.
  notebook.execute("ALTER TABLE txtitems RENAME TO txtitems_away");
  work->edit(0, "not stored");
  time.advance(500ms);
  settle();
  EXPECT_EQ(work->saveFailure(), "Exception: no such table: txtitems");
  EXPECT_EQ(work->text(0), "not stored") << "the box keeps its text";

  notebook.execute("ALTER TABLE txtitems_away RENAME TO txtitems");
  work->edit(1, "stored");
  time.advance(500ms);
  settle();
  // A successful save of another box clears the failure that box 0 left.
  EXPECT_EQ(work->saveFailure(), "");
}

}  // namespace
}  // namespace corvelo
