/*
 * Tests for DocumentTables, the markdown and text-folder tables of a notebook, run against a
 * notebook that NotebookStore makes in a temporary folder. Each test's SetUp initializes the
 * store, which creates and opens a Default notebook. docs() then wraps whichever database is
 * selected at the moment of the call, so a test that closes or switches the database changes what
 * later docs() calls act on. message() turns a thrown exception into its text so that error
 * wording can be compared. The tests cover ordering, saving by position, folder naming, tables
 * made on first use and the error when nothing is selected.
 */
#include <gtest/gtest.h>

#include "lib/services/database/document_tables.h"
#include "lib/services/database/notebook_store.h"
#include "lib/services/database/schema.h"
#include "store_fixture.h"

namespace corvelo::database {
namespace {

using store_testing::Inspect;
using store_testing::makeRawDatabase;
using store_testing::StoreFolder;

class StoreDocuments : public ::testing::Test {
 protected:
  // initialize is handed the temporary folder's support path; on an empty folder it creates and
  // opens Default, which every test here starts from.
  void SetUp() override { store_.initialize(folder_.support().string()); }
  // Builds a new DocumentTables over the connection selected at call time, so no table object
  // outlives a switch or close; if selectedDatabase throws, that happens inside the caller's
  // lambda, where message() still catches it.
  DocumentTables docs() { return DocumentTables(store_.selectedDatabase()); }
  // Runs op and returns the what() text of any std::exception it throws, or the literal no error
  // when it returns normally; other exception types pass through.
  std::string message(const std::function<void()>& op) {
    try {
      op();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }

  // Declared before store_, so the store is destroyed first and the folder outlives every
  // connection the store holds.
  StoreFolder folder_;
  NotebookStore store_;
};

TEST_F(StoreDocuments, NewNotebookHasTheDefaultFolderAndNoDocuments) {
  auto folders = docs().getTxtFolders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0]["name"], "Default");
  EXPECT_TRUE(docs().getMarkdowns().empty());
}

// Creation sets created_at equal to updated_at, and the list puts the latest change first: the
// edit of first moves it ahead of second. An edit keeps created_at.
TEST_F(StoreDocuments, MarkdownsNewestFirst) {
  auto first = docs().createMarkdown("# one");
  auto second = docs().createMarkdown("# two");
  EXPECT_EQ(first["content"], "# one");
  EXPECT_EQ(first["created_at"], first["updated_at"]);
  EXPECT_EQ(docs().getMarkdown(first["id"].get<std::string>()), first);
  auto list = docs().getMarkdowns();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], second["id"]);
  docs().updateMarkdown(first["id"].get<std::string>(), "# one, edited");
  list = docs().getMarkdowns();
  EXPECT_EQ(list[0]["id"], first["id"]);
  EXPECT_EQ(list[0]["content"], "# one, edited");
  EXPECT_EQ(list[0]["created_at"], first["created_at"]);
  docs().deleteMarkdown(second["id"].get<std::string>());
  EXPECT_EQ(docs().getMarkdowns().size(), 1u);
  // A missing id gives an empty optional on read, and update and delete of it do nothing rather
  // than throw.
  EXPECT_FALSE(docs().getMarkdown("missing").has_value());
  EXPECT_NO_THROW(docs().updateMarkdown("missing", "x"));
  EXPECT_NO_THROW(docs().deleteMarkdown("missing"));
}

// The editor's reads of long documents give what getMarkdowns and getMarkdown give.
TEST_F(StoreDocuments, MarkdownsReadInPlaceAgreeWithTheirRows) {
  // Builds over 3 MiB (3 * 1024 * 1024 bytes) of multi-byte UTF-8, far longer than the 100-byte
  // starts read below.
  std::string large;
  while (large.size() < 3 * 1024 * 1024) large += "a line of a large document, in UTF-8: é ✓\n";
  // Covers a short text, an empty one, the large one, and one whose NUL survives because the
  // std::string constructor is given the length 18.
  const std::string contents[] = {"# one", "", large, std::string("with a NUL\0 inside", 18)};
  for (const std::string& content : contents) docs().createMarkdown(content);
  auto& db = store_.selectedDatabase();
  // Rewrites the first row's content as a BLOB, so one row reads back as something other than a
  // JSON string; the full-text check further down runs only where content is a string.
  db.execute("UPDATE markdowns SET content = CAST(? AS BLOB) WHERE content = '# one'",
             {std::string("# one")});
  struct Visit {
    std::string id, start;
    bool whole;
  };
  std::vector<Visit> visited;
  // Each visit gets an id, at most the first 100 bytes, and whether that prefix is the whole
  // content; visits are expected in getMarkdowns order.
  docs().eachMarkdownStart(100, [&](const std::string& id, std::string_view start, bool whole) {
    visited.push_back({id, std::string(start), whole});
  });
  const auto rows = docs().getMarkdowns();
  ASSERT_EQ(visited.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string id = rows[i]["id"].get<std::string>();
    EXPECT_EQ(visited[i].id, id);
    const auto content = docs().getMarkdownContent(id);
    ASSERT_TRUE(content.has_value());
    // whole holds exactly when the content fits in 100 bytes: the empty and short rows are whole,
    // the large one is not.
    EXPECT_EQ(visited[i].whole, content->size() <= 100) << i;
    EXPECT_EQ(visited[i].start, content->substr(0, 100)) << i;
    if (rows[i]["content"].is_string())
      EXPECT_TRUE(*content == rows[i]["content"].get<std::string>()) << i;
  }
  // The lookup goes by id, so passing a content value as the id finds nothing.
  EXPECT_EQ(docs().getMarkdownContent("# one"), std::nullopt) << "by id only";
  EXPECT_EQ(docs().getMarkdownContent("missing"), std::nullopt);
}

// Saves at positions 2, 0 and 1 in one folder and at 0 in another. Reading back orders by
// position, and a second save at position 0 replaces the content in place, keeping created_at and
// leaving three rows.
TEST_F(StoreDocuments, TextBoxesByPositionOneRowPerPosition) {
  std::string folder = docs().getTxtFolders()[0]["id"].get<std::string>();
  std::string other = docs().createTxtFolder("Other")["id"].get<std::string>();
  docs().saveTxtItem(folder, 2, "two");
  docs().saveTxtItem(folder, 0, "zero");
  docs().saveTxtItem(folder, 1, "one");
  docs().saveTxtItem(other, 0, "elsewhere");
  auto created = docs().getTxtItems(folder)[0]["created_at"];
  docs().saveTxtItem(folder, 0, "zero again");
  auto items = docs().getTxtItems(folder);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["content"], "zero again");
  EXPECT_EQ(items[0]["created_at"], created);
  EXPECT_EQ(items[0]["position"], 0);
  EXPECT_EQ(items[1]["content"], "one");
  EXPECT_EQ(items[2]["content"], "two");
  // Deleting the folder also removes its items; the other folder and its item remain, and only
  // Other is left because the deleted one was the default folder.
  docs().deleteTxtFolder(folder);
  EXPECT_TRUE(docs().getTxtItems(folder).empty());
  EXPECT_EQ(docs().getTxtItems(other).size(), 1u);
  auto folders = docs().getTxtFolders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0]["name"], "Other");
}

// Creation allows duplicate names, each with its own id, and the list sorts by name with uppercase
// Default ahead of the lowercase names.
TEST_F(StoreDocuments, FoldersByNameAndRenameRules) {
  auto b = docs().createTxtFolder("b");
  auto a = docs().createTxtFolder("a");
  auto twin = docs().createTxtFolder("a");
  EXPECT_NE(a["id"], twin["id"]);
  std::vector<std::string> names;
  for (const auto& row : docs().getTxtFolders()) names.push_back(row["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Default", "a", "a", "b"}));

  const std::string bId = b["id"].get<std::string>();
  // Renaming b to a name another folder holds fails, as does renaming an id that does not exist;
  // the texts are compared exactly.
  EXPECT_EQ(message([&] { docs().renameTxtFolder(bId, "a"); }), "文件夹名称已存在");
  EXPECT_EQ(message([&] { docs().renameTxtFolder("missing", "x"); }), "找不到指定的文件夹");
  // Renaming a folder to its own name is allowed, so the taken-name check does not count the
  // folder itself.
  auto same = docs().renameTxtFolder(bId, "b");
  EXPECT_EQ(same["name"], "b");
  // A name of spaces only is stored as given, and id and created_at are unchanged.
  auto renamed = docs().renameTxtFolder(bId, "  ");
  EXPECT_EQ(renamed["name"], "  ");
  EXPECT_EQ(renamed["created_at"], b["created_at"]);
  EXPECT_EQ(renamed["id"], b["id"]);
}

// A version-12 file holding only titleitems gets no tables from opening, since its version is
// already current.
TEST_F(StoreDocuments, MissingTablesAreMadeOnDemand) {
  makeRawDatabase(folder_.file("Bare"), 12,
                  "CREATE TABLE titleitems (id TEXT PRIMARY KEY, title TEXT NOT NULL)");
  store_.initializeNotebookDb("Bare");
  // Single-row reads and creates report SQLite's own no-such-table error, while renameTxtFolder
  // reports its own message.
  EXPECT_EQ(message([&] { docs().getMarkdown("x"); }), "no such table: markdowns");
  EXPECT_EQ(message([&] { docs().createTxtFolder("x"); }), "no such table: txtfolder");
  EXPECT_EQ(message([&] { docs().renameTxtFolder("x", "y"); }), "文本文件夹表不存在");
  // getMarkdowns creates the missing markdowns table and returns empty, after which createMarkdown
  // works.
  EXPECT_TRUE(docs().getMarkdowns().empty());
  EXPECT_TRUE(tableExists(store_.selectedDatabase(), "markdowns"));
  EXPECT_EQ(docs().createMarkdown("hi")["content"], "hi");
  // getTxtFolders makes txtfolder and txtitems but, unlike a new notebook, inserts no Default
  // folder, so a second read is still empty.
  EXPECT_TRUE(docs().getTxtFolders().empty());
  EXPECT_TRUE(tableExists(store_.selectedDatabase(), "txtitems"));
  EXPECT_TRUE(docs().getTxtFolders().empty()) << "no default row on demand";

  makeRawDatabase(folder_.file("Bare2"), 12, "CREATE TABLE titleitems (id TEXT)");
  store_.initializeNotebookDb("Bare2");
  // On a second bare file, getTxtItems alone makes the tables. The database is closed before
  // Inspect opens the file.
  EXPECT_TRUE(docs().getTxtItems("f").empty());
  store_.closeCurrentDatabase();
  Inspect bare(folder_.file("Bare2"));
  // Five names are counted and four are expected, so this path makes all but one of the listed
  // tables and indexes.
  EXPECT_EQ(
      bare.integer("SELECT count(*) FROM sqlite_master WHERE name IN ('txtfolder', 'txtitems', "
                   "'idx_txtitems_folder_id', 'idx_txtitems_position', 'idx_txtfolder_name')"),
      4);
}

// With the database closed, every listed operation, reads included, fails with the same text
// instead of making tables or returning empty.
TEST_F(StoreDocuments, NothingSelectedFails) {
  store_.closeCurrentDatabase();
  const std::vector<std::function<void()>> ops = {
      [&] { docs().getMarkdowns(); },           [&] { docs().getMarkdown("x"); },
      [&] { docs().createMarkdown("x"); },      [&] { docs().updateMarkdown("x", "y"); },
      [&] { docs().deleteMarkdown("x"); },      [&] { docs().getTxtFolders(); },
      [&] { docs().createTxtFolder("x"); },     [&] { docs().getTxtItems("x"); },
      [&] { docs().saveTxtItem("x", 0, ""); },  [&] { docs().deleteTxtFolder("x"); },
      [&] { docs().renameTxtFolder("x", "y"); }};
  for (const auto& op : ops) EXPECT_EQ(message(op), "No database selected");
}

}  // namespace
}  // namespace corvelo::database
