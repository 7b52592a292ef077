#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "fixtures/temp_dir.h"
#include "lib/core/async/run_until_done.h"
#include "lib/screens/text_storage/text_box_grid_state.h"
#include "lib/services/database_service.h"

namespace corvelo {
namespace {

using namespace std::chrono_literals;

// A real notebook store in a temporary support folder.
struct Notebook {
  testing::TempDir dir;
  DatabaseService service{DatabaseEnvironment{
      [this]() -> Task<std::string> { co_return dir.path().string(); },
      [](std::string, std::string) -> Task<bool> { co_return true; }}};

  std::map<std::int64_t, std::string> stored(const std::string& folder) {
    auto read = [](DatabaseService& s, std::string name) -> Task<std::map<std::int64_t, std::string>> {
      std::map<std::int64_t, std::string> texts;
      auto folders = co_await s.getTxtFolders();
      for (const auto& row : folders) {
        if (row["name"] != name) continue;
        auto id = row["id"].get<std::string>();
        auto items = co_await s.getTxtItems(id);
        for (const auto& item : items)
          texts[item["position"].get<std::int64_t>()] =
              item["content"].is_null() ? "" : item["content"].get<std::string>();
      }
      co_return texts;
    };
    return runUntilDone(read(service, folder));
  }
};

TEST(TextBoxGrid, SizeIsClampedToTheOfferedRange) {
  struct Case { std::int64_t rows, columns; int wantRows, wantColumns; };
  for (auto c : {Case{5, 4, 5, 4}, Case{0, 0, 1, 1}, Case{-3, -1, 1, 1}, Case{101, 11, 100, 10},
                 Case{100, 10, 100, 10}, Case{1, 1, 1, 1}}) {
    EXPECT_EQ(TextBoxGridState::clampRows(c.rows), c.wantRows) << c.rows;
    EXPECT_EQ(TextBoxGridState::clampColumns(c.columns), c.wantColumns) << c.columns;
  }
}

TEST(TextBoxGrid, EachBoxIsSavedHalfASecondAfterItsLastChange) {
  VirtualTime time;
  Notebook notebook;
  TextBoxGridState grid(notebook.service, {});
  runUntilDone(grid.load("Work", 5, 4));
  ASSERT_FALSE(grid.failed()) << grid.failure();
  EXPECT_EQ(grid.boxCount(), 20);

  grid.edit(0, "a");
  time.advance(300ms);
  grid.edit(0, "ab");
  grid.edit(4, "fifth");
  time.advance(300ms);
  EXPECT_TRUE(notebook.stored("Work").empty()) << "nothing is written while typing goes on";
  time.advance(250ms);
  auto stored = notebook.stored("Work");
  EXPECT_EQ(stored, (std::map<std::int64_t, std::string>{{0, "ab"}, {4, "fifth"}}))
      << "two boxes changed within 500 ms are both saved";
}

TEST(TextBoxGrid, PendingChangesAreStoredWhenTheGridGoes) {
  VirtualTime time;
  Notebook notebook;
  auto grid = std::make_unique<TextBoxGridState>(notebook.service, std::function<void()>{});
  runUntilDone(grid->load("Work", 2, 2));
  grid->edit(1, "typed just before closing");
  time.advance(100ms);
  grid.reset();
  EXPECT_EQ(notebook.stored("Work"), (std::map<std::int64_t, std::string>{{1, "typed just before closing"}}));
}

TEST(TextBoxGrid, AReloadKeepsPendingChangesAndPositionsAcrossSizes) {
  VirtualTime time;
  Notebook notebook;
  TextBoxGridState grid(notebook.service, {});
  runUntilDone(grid.load("Work", 5, 4));
  grid.edit(4, "five");
  grid.edit(19, "twenty");
  runUntilDone(grid.load("Work", 3, 2));
  EXPECT_EQ(grid.boxCount(), 6);
  EXPECT_EQ(grid.text(4), "five") << "a text keeps its position when the columns change";
  runUntilDone(grid.load("Work", 5, 4));
  EXPECT_EQ(grid.text(19), "twenty") << "hidden boxes stay stored and come back";
}

TEST(TextBoxGrid, ClearingSavesAtOnceAndAnUnknownFolderIsMade) {
  VirtualTime time;
  Notebook notebook;
  TextBoxGridState grid(notebook.service, {});
  runUntilDone(grid.load("Fresh", 1, 1));
  EXPECT_EQ(grid.text(0), "");
  grid.replaceNow(0, "pasted");
  EXPECT_EQ(notebook.stored("Fresh"), (std::map<std::int64_t, std::string>{{0, "pasted"}}));
  grid.replaceNow(0, "");
  EXPECT_EQ(notebook.stored("Fresh"), (std::map<std::int64_t, std::string>{{0, ""}}));
}

}  // namespace
}  // namespace corvelo
