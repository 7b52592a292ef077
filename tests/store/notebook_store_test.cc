/*
 * Tests of NotebookStore, which keeps a folder of .covdata notebook files under a support path and
 * holds one of them open as the selected database. initialize scans the folder, lists the
 * notebooks and records damaged files, and it creates Default when none opens. switchDatabase,
 * createLocalNotebook, initializeNotebookDb and selectNotebook change which file is open, and
 * closeCurrentDatabase clears it. The tests look at the files afterwards through a separate
 * Inspect connection. They check the exact version-12 schema, upgrades of older files, newer files
 * left alone, name rules, and how damaged or half-made files are reported and kept unchanged.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "lib/models/date_time.h"
#include "lib/services/database/notebook_store.h"
#include "lib/services/database/notes_tree.h"
#include "lib/services/database/schema.h"
#include "store_fixture.h"

namespace corvelo::database {
namespace {

using store_testing::Inspect;
using store_testing::makeRawDatabase;
using store_testing::StoreFolder;

// Maps a list of notebooks to their ids, so listings compare as plain strings.
constexpr auto ids = store_testing::notebookIds;

std::vector<std::string> titles(const std::vector<Note>& notes) {
  std::vector<std::string> out;
  for (const auto& note : notes) out.push_back(note.title);
  return out;
}

// On an empty folder initialize returns true, makes Default.covdata, lists it as a local notebook
// and leaves it open and current.
TEST(StoreNotebooks, FirstStartCreatesDefault) {
  StoreFolder folder;
  NotebookStore store;
  EXPECT_TRUE(store.initialize(folder.support().string()));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.file("Default")));
  auto notebooks = store.getNotebooks();
  ASSERT_EQ(notebooks.size(), 1u);
  EXPECT_EQ(notebooks[0], (Notebook{"Default", "Default", "local"}));
  EXPECT_EQ(store.currentNotebookId(), "Default");
  EXPECT_TRUE(store.hasOpenDatabase());

  // The new file holds one root item titled Default with parent 0 and empty content and tags. It
  // also holds one Default text folder, a version_info row for 12 and no markdowns, and
  // version_info and the folder share one creation time.
  Inspect db(folder.file("Default"));
  EXPECT_EQ(db.integer("PRAGMA user_version"), 12);
  EXPECT_EQ(db.integer("SELECT count(*) FROM titleitems"), 1);
  auto root = *db.db().queryOne("SELECT * FROM titleitems");
  EXPECT_EQ(root["title"], "Default");
  EXPECT_EQ(root["is_folder"], 0);
  EXPECT_EQ(root["parent_id"], "0");
  EXPECT_EQ(root["content"], "");
  EXPECT_EQ(root["tags"], "");
  EXPECT_EQ(root["created_at"], root["updated_at"]);
  EXPECT_EQ(db.integer("SELECT count(*) FROM txtfolder"), 1);
  EXPECT_EQ(db.text("SELECT name FROM txtfolder"), "Default");
  EXPECT_EQ(db.integer("SELECT count(*) FROM version_info WHERE version = 12"), 1);
  EXPECT_EQ(db.integer("SELECT count(*) FROM markdowns"), 0);
  EXPECT_EQ(db.text("SELECT created_at FROM version_info"),
            db.text("SELECT created_at FROM txtfolder"));
  EXPECT_EQ(db.integer("PRAGMA foreign_keys"), 0);
}

// Reads every schema entry with text in rowid order; entries without sql, such as SQLite's
// automatic primary-key indexes, are left out.
TEST(StoreNotebooks, SchemaIsExactlyVersionTwelve) {
  StoreFolder folder;
  NotebookStore store;
  store.initialize(folder.support().string());
  Inspect db(folder.file("Default"));
  auto rows = db.db().query(
      "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid");
  std::vector<std::string> got;
  for (const auto& row : rows) got.push_back(row["sql"].get<std::string>());
  const std::vector<std::string> expected = {
      "CREATE TABLE version_info (version INTEGER PRIMARY KEY, created_at TEXT NOT NULL, "
      "updated_at TEXT NOT NULL)",
      "CREATE TABLE titleitems (id TEXT PRIMARY KEY, title TEXT NOT NULL, is_folder INTEGER "
      "DEFAULT 0, parent_id TEXT DEFAULT '0', content TEXT, tags TEXT, created_at TEXT NOT NULL, "
      "updated_at TEXT NOT NULL, FOREIGN KEY (parent_id) REFERENCES titleitems (id) ON DELETE "
      "CASCADE)",
      "CREATE INDEX idx_titleitems_id ON titleitems(id)",
      "CREATE INDEX idx_titleitems_parent_id ON titleitems(parent_id)",
      "CREATE TABLE conversations (id TEXT PRIMARY KEY, titleitem_id TEXT NOT NULL, messages TEXT "
      "NOT NULL, model_id TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
      "FOREIGN KEY (titleitem_id) REFERENCES titleitems (id) ON DELETE CASCADE)",
      "CREATE INDEX idx_conversations_titleitem_id ON conversations(titleitem_id)",
      "CREATE TABLE txtfolder (id TEXT PRIMARY KEY, name TEXT NOT NULL, created_at TEXT NOT NULL, "
      "updated_at TEXT NOT NULL)",
      "CREATE INDEX idx_txtfolder_name ON txtfolder(name)",
      "CREATE TABLE txtitems (id TEXT PRIMARY KEY, folder_id TEXT NOT NULL, content TEXT, "
      "position INTEGER NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, FOREIGN KEY "
      "(folder_id) REFERENCES txtfolder (id) ON DELETE CASCADE)",
      "CREATE INDEX idx_txtitems_folder_id ON txtitems(folder_id)",
      "CREATE INDEX idx_txtitems_position ON txtitems(position)",
      "CREATE TABLE markdowns (id TEXT PRIMARY KEY, content TEXT NOT NULL, created_at TEXT NOT "
      "NULL, updated_at TEXT NOT NULL)",
  };
  // The first entries must match the version-12 statements byte for byte; only what follows them
  // is left for the search objects.
  ASSERT_GE(got.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + expected.size()), expected);
  // After them only the search's own text beside the conversations, which leaves every table
  // above as it is.
  const std::vector<std::string> search(got.begin() + expected.size(), got.end());
  const char* const starts[] = {
      "CREATE TABLE conversation_search_text",
      "CREATE TRIGGER conversation_search_text_changed AFTER UPDATE OF messages ON conversations",
      "CREATE TRIGGER conversation_search_text_removed AFTER DELETE ON conversations",
      "CREATE TRIGGER conversation_search_text_inserted AFTER INSERT ON conversations",
      "CREATE TRIGGER conversation_search_text_moved AFTER UPDATE OF id ON conversations",
  };
  // After the fixed tables come exactly the search table and four triggers on conversations, in
  // this order, each matched by its opening text.
  ASSERT_EQ(search.size(), std::size(starts));
  for (size_t i = 0; i < search.size(); ++i)
    EXPECT_TRUE(search[i].starts_with(starts[i])) << search[i];
}

// A second initialize on the same folder finds a notebook, so it returns false and writes nothing.
// It also closes the database that the first call opened.
TEST(StoreNotebooks, SecondInitializeChangesNothingAndClosesTheDatabase) {
  StoreFolder folder;
  NotebookStore store;
  store.initialize(folder.support().string());
  const std::string before = folder.readBytes("Default.covdata");
  EXPECT_FALSE(store.initialize(folder.support().string()));
  EXPECT_EQ(folder.readBytes("Default.covdata"), before);
  EXPECT_EQ(ids(store.getNotebooks()), std::vector<std::string>{"Default"});
  EXPECT_FALSE(store.hasOpenDatabase());
  // Closing the database that the first run left open clears the current notebook too.
  EXPECT_FALSE(store.currentNotebookId().has_value());
  EXPECT_THROW(store.selectedDatabase(), std::runtime_error);
}

TEST(StoreNotebooks, ListsOnlyNotebookFilesInPathOrder) {
  StoreFolder folder;
  for (const char* name :
       {"b.covdata", "A.covdata", "a.covdata", "\xc3\xa9.covdata", "z.covdata"}) {
    makeRawDatabase(folder.notebooks() / name, 12);
  }
  for (const char* name : {"notes.txt", "c.covdata.bak"}) folder.touch(name);
  std::filesystem::create_directories(folder.notebooks() / "sub");
  folder.touch("sub/inner.covdata");
  const std::string before = folder.readBytes("b.covdata");
  NotebookStore store;
  // With notebooks already present, nothing is created and none is left open.
  EXPECT_FALSE(store.initialize(folder.support().string()));
  EXPECT_EQ(ids(store.getNotebooks()), (std::vector<std::string>{"A", "a", "b", "z", "\xc3\xa9"}));
  EXPECT_TRUE(store.damagedNotebooks().empty());
  EXPECT_FALSE(store.hasOpenDatabase());
  // Listing opens each file to check it, but writes none.
  EXPECT_EQ(folder.readBytes("b.covdata"), before);
}

// Every listed id names its own file again: opening a listed notebook never makes another file.
TEST(StoreNotebooks, ListedIdsOpenTheFilesTheyCameFrom) {
  // The id is the file name with one trailing .covdata removed: .covdata gives an empty id and
  // .covdata.covdata gives .covdata. Opening by that id must reach the same file, shown by the
  // marker table and by the folder still holding a single entry.
  const struct {
    const char* file;
    const char* id;
  } cases[] = {{".covdata", ""},           {"x.tar.covdata", "x.tar"},
               {".covdata.covdata", ".covdata"}, {"..covdata", "."},
               {"Work..2024.covdata", "Work..2024"}, {"a..b..c.covdata", "a..b..c"},
               {"....covdata", "..."}};
  for (const auto& c : cases) {
    StoreFolder folder;
    makeRawDatabase(folder.notebooks() / c.file, 12, "CREATE TABLE marker (x)");
    NotebookStore store;
    store.initialize(folder.support().string());
    // ASSERT ends the case if the id differs, since the switch below would then open or make
    // another file.
    ASSERT_EQ(ids(store.getNotebooks()), std::vector<std::string>{c.id}) << c.file;
    store.switchDatabase(c.id);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.notebooks()),
                            std::filesystem::directory_iterator()),
              1)
        << c.file;
    EXPECT_TRUE(tableExists(store.switchDatabase(c.id), "marker")) << c.file;
  }
}

// createNotebook on the existing Default file returns its id and adds a second root item titled
// Default instead of making a file. createLocalNotebook adds Work and makes it current, and Work's
// root item is also titled Default.
TEST(StoreNotebooks, CreateNotebookOnAnExistingFileAddsARootItem) {
  StoreFolder folder;
  NotebookStore store;
  store.initialize(folder.support().string());
  EXPECT_EQ(store.createNotebook(Notebook::local("Default")), "Default");
  EXPECT_EQ(store.createLocalNotebook("Work"), Notebook::local("Work"));
  EXPECT_EQ(ids(store.getNotebooks()), (std::vector<std::string>{"Default", "Work"}));
  EXPECT_EQ(store.currentNotebookId(), "Work");
  Inspect work(folder.file("Work"));
  EXPECT_EQ(work.text("SELECT title FROM titleitems"), "Default");
  Inspect def(folder.file("Default"));
  EXPECT_EQ(
      def.integer("SELECT count(*) FROM titleitems WHERE title = 'Default' AND parent_id = '0'"),
      2);
}

TEST(StoreNotebooks, SelectAndSwitch) {
  StoreFolder folder;
  NotebookStore store;
  store.initialize(folder.support().string());
  store.createLocalNotebook("Work");
  // switchDatabase returns the connection itself, so comparing addresses shows that switching to
  // the open notebook does not reopen it.
  SqliteConnection* work = &store.switchDatabase("Work");
  EXPECT_EQ(&store.switchDatabase("Work"), work) << "a switch to the open notebook reuses it";
  // selectNotebook ignores a notebook with an empty id, and Work stays current.
  store.selectNotebook(Notebook{"", "Default", "local"});
  EXPECT_EQ(store.currentNotebookId(), "Work");
  store.selectNotebook(Notebook::local("Default"));
  EXPECT_EQ(store.currentNotebookId(), "Default");
  // initializeNotebookDb makes a version-12 file without the root item that createLocalNotebook
  // adds.
  store.initializeNotebookDb("Fresh");
  EXPECT_EQ(store.currentNotebookId(), "Fresh");
  Inspect fresh(folder.file("Fresh"));
  EXPECT_EQ(fresh.integer("SELECT count(*) FROM titleitems"), 0);
  EXPECT_EQ(fresh.integer("PRAGMA user_version"), 12);
  store.closeCurrentDatabase();
  EXPECT_FALSE(store.hasOpenDatabase());
  EXPECT_FALSE(store.currentNotebookId().has_value());
  // Closing when nothing is open is allowed and changes nothing.
  store.closeCurrentDatabase();
  EXPECT_FALSE(store.currentNotebookId().has_value());
}

// A notebook of an older version (7: no tags in the tree, no model in the conversations) is
// brought up to date at its first open: what it holds stays, the new columns have their
// defaults, and it takes a new conversation and saves.
TEST(StoreNotebooks, AnOlderNotebookIsUpgradedAndThenTakesWrites) {
  // The version-7 file lacks titleitems.tags and conversations.model_id.
  StoreFolder folder;
  makeRawDatabase(
      folder.file("Old"), 7,
      "CREATE TABLE titleitems (id TEXT PRIMARY KEY, title TEXT NOT NULL, is_folder INTEGER "
      "DEFAULT 0, parent_id TEXT DEFAULT '0', content TEXT, created_at TEXT NOT NULL, updated_at "
      "TEXT NOT NULL);"
      "CREATE TABLE conversations (id TEXT PRIMARY KEY, titleitem_id TEXT NOT NULL, messages "
      "TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
      "INSERT INTO titleitems VALUES ('n1', 'Kept chat', 0, '0', '', '2020-01-01T00:00:00.000', "
      "'2020-01-01T00:00:00.000');"
      "INSERT INTO conversations VALUES ('c1', 'n1', '[{\"role\":\"user\",\"content\":"
      "\"old words\"}]', '2020-01-01T00:00:00.000', '2020-01-01T00:00:00.000');");
  NotebookStore store;
  store.initialize(folder.support().string());
  NotesTree tree(store.switchDatabase("Old"), "Old");
  auto old = tree.getConversation("n1");
  ASSERT_TRUE(old.has_value());
  // The added model_id reads as empty for the old conversation.
  EXPECT_EQ(old->modelId, "");
  EXPECT_NE(old->messages.find("old words"), std::string::npos);
  Note fresh;
  fresh.title = "New Chat";
  fresh.parentId = "0";
  fresh.createdAt = fresh.updatedAt = DateTime::now();
  const std::string id = tree.insertNote(fresh);
  tree.saveConversation(id, "model-x", R"([{"role":"user","content":"new words"}])");
  tree.saveConversation("n1", "model-y", R"([{"role":"user","content":"more words"}])");
  // The search finds both the new conversation and the rewritten old one.
  EXPECT_EQ(titles(tree.searchNotes("words")).size(), 2u);
  store.closeCurrentDatabase();
  Inspect db(folder.file("Old"));
  EXPECT_EQ(db.integer("PRAGMA user_version"), 12);
  EXPECT_EQ(db.text("SELECT title FROM titleitems WHERE id = 'n1'"), "Kept chat");
  // Both rows, the old and the new, have NULL tags after the upgrade.
  EXPECT_EQ(db.integer("SELECT count(*) FROM titleitems WHERE tags IS NULL"), 2);
  EXPECT_EQ(db.text("SELECT model_id FROM conversations WHERE titleitem_id = ?", {id}), "model-x");
  // The upgrade also makes the four tables that a version-7 file lacks.
  for (const char* table : {"version_info", "txtfolder", "txtitems", "markdowns"})
    EXPECT_EQ(db.integer("SELECT count(*) FROM sqlite_master WHERE name = ?", {table}), 1)
        << table;
}

// One that cannot be brought up to date is rolled back whole, keeps its version and bytes, and
// opens read-only: its writes are refused with a sentence, not with SQLite's text.
TEST(StoreNotebooks, AnOlderNotebookThatCannotBeUpgradedIsBrowsedUnchanged) {
  // This version-5 file's conversations table has no id column, which the upgrade cannot bring
  // forward.
  StoreFolder folder;
  makeRawDatabase(folder.file("Odd"), 5,
                  "CREATE TABLE titleitems (id TEXT PRIMARY KEY, title TEXT NOT NULL, is_folder "
                  "INTEGER DEFAULT 0, parent_id TEXT DEFAULT '0', created_at TEXT NOT NULL, "
                  "updated_at TEXT NOT NULL);"
                  "CREATE TABLE conversations (titleitem_id TEXT, messages TEXT);"
                  "INSERT INTO titleitems VALUES ('n1', 'Browsed', 0, '0', "
                  "'2020-01-01T00:00:00.000', '2020-01-01T00:00:00.000');");
  const std::string before = folder.readBytes("Odd.covdata");
  NotebookStore store;
  store.initialize(folder.support().string());
  NotesTree tree(store.switchDatabase("Odd"), "Odd");
  EXPECT_EQ(titles(tree.getNotes("0", "title ASC")), std::vector<std::string>{"Browsed"});
  // Reading works, and the write throws ReadOnlyDatabaseError carrying the file name and the
  // reason the upgrade stopped.
  try {
    tree.updateNoteTitle("n1", "Changed");
    ADD_FAILURE() << "written";
  } catch (const ReadOnlyDatabaseError& e) {
    EXPECT_EQ(e.fileName(), "Odd.covdata");
    EXPECT_EQ(e.notUpgraded(), "the table conversations has no ids");
  }
  store.closeCurrentDatabase();
  // After closing, the bytes are exactly as they were before the open, so the failed upgrade left
  // no trace.
  EXPECT_EQ(folder.readBytes("Odd.covdata"), before);
}

// A newer version's file is opened as it is: neither its tables nor its stamp change.
TEST(StoreNotebooks, ANewerNotebookKeepsItsVersion) {
  // A version-13 file is newer than the store's version 12.
  StoreFolder folder;
  makeRawDatabase(folder.file("New"), 13, "CREATE TABLE titleitems (id TEXT, title TEXT)");
  NotebookStore store;
  store.initialize(folder.support().string());
  store.initializeNotebookDb("New");
  store.closeCurrentDatabase();
  Inspect newer(folder.file("New"));
  EXPECT_EQ(newer.integer("PRAGMA user_version"), 13);
  // Names containing search_text are left out of the count, so the check covers only the single
  // original table.
  EXPECT_EQ(newer.integer("SELECT count(*) FROM sqlite_master WHERE name NOT LIKE "
                          "'%search_text%'"),
            1);
}

// Before initialize these calls fail with the path message, and selectedDatabase throws as well.
TEST(StoreNotebooks, UninitialisedStoreFails) {
  NotebookStore store;
  for (auto op : std::vector<std::function<void()>>{[&] { store.getNotebooks(); },
                                                    [&] { store.createLocalNotebook("x"); },
                                                    [&] { store.switchDatabase("x"); }}) {
    try {
      op();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Database path not initialized");
    }
  }
  EXPECT_THROW(store.selectedDatabase(), std::runtime_error);
}

TEST(StoreNotebooks, NamesThatLeaveTheFolderAreRefused) {
  StoreFolder folder;
  NotebookStore store;
  store.initialize(folder.support().string());
  // Names with a slash, a lone .., a NUL byte or an absolute path are refused by create and by
  // switch alike. No file is made and the current notebook is kept.
  const std::string names[] = {"../escape", "a/b", "..", "x/../y", std::string("nul\0byte", 8),
                               "/abs"};
  for (const auto& name : names) {
    try {
      store.createLocalNotebook(name);
      ADD_FAILURE() << name << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("Invalid notebook name"), std::string::npos);
    }
    EXPECT_THROW(store.switchDatabase(name), std::invalid_argument);
  }
  EXPECT_EQ(ids(store.getNotebooks()), std::vector<std::string>{"Default"});
  EXPECT_EQ(store.currentNotebookId(), "Default") << "a refused name leaves the open database";
  EXPECT_FALSE(std::filesystem::exists(folder.support() / "corvelo" / "escape.covdata"));
  // Other names keep working, odd as they are.
  for (const std::string name :
       {"with space", "semi;colon'quote", "\xe4\xbd\xa0\xe5\xa5\xbd", ".hidden", "x..y", "..."}) {
    EXPECT_NO_THROW(store.createLocalNotebook(name)) << name;
    EXPECT_TRUE(std::filesystem::exists(folder.file(name))) << name;
  }
}

TEST(StoreNotebooks, FileThatIsNoDatabaseIsReportedAndKept) {
  StoreFolder folder;
  // 8192 bytes of x make a file that SQLite cannot read as a database.
  const std::string garbage(8192, 'x');
  folder.writeBytes("Broken.covdata", garbage);
  NotebookStore store;
  store.initialize(folder.support().string());
  // With no notebook that opens, the first run makes one beside the damaged file.
  EXPECT_EQ(ids(store.getNotebooks()), std::vector<std::string>{"Default"});
  // The report holds the id, the file name, SQLite's text and the notADatabase kind.
  EXPECT_EQ(store.damagedNotebooks(),
            (std::vector<DamagedNotebook>{{"Broken", "Broken.covdata", "file is not a database",
                                           NotebookProblem::notADatabase}}));
  // Two attempts show that a failed open leaves nothing open and gives the same result when
  // repeated; the file keeps its bytes and gets no journal.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      store.createLocalNotebook("Broken");
      ADD_FAILURE() << "opened a file that is no database";
    } catch (const NotebookDamagedError& e) {
      EXPECT_EQ(e.notebook().fileName, "Broken.covdata");
      EXPECT_NE(std::string(e.what()).find("Broken.covdata"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(store.hasOpenDatabase());
  }
  EXPECT_EQ(folder.readBytes("Broken.covdata"), garbage);
  EXPECT_FALSE(std::filesystem::exists(folder.notebooks() / "Broken.covdata-journal"));
  // The next operation on another notebook opens it afresh.
  EXPECT_NO_THROW(store.createLocalNotebook("Good"));
  EXPECT_EQ(store.currentNotebookId(), "Good");
}

// Beside a sound notebook, a damaged one stays where it is (an only one is set aside, see
// damaged_notebooks_test.cc).
TEST(StoreNotebooks, DamagedDatabaseIsReportedAndKept) {
  // Two notebooks are made and closed first, so that after the damage a sound one remains and no
  // new Default is created.
  StoreFolder folder;
  {
    NotebookStore store;
    store.initialize(folder.support().string());
    store.createLocalNotebook("Sound");
    store.closeCurrentDatabase();
  }
  // Keep the header, wreck the schema page.
  std::string bytes = folder.readBytes("Default.covdata");
  ASSERT_GT(bytes.size(), 4096u);
  // Bytes 100 to 4095 are overwritten: SQLite's 100-byte file header stays, and the rest of the
  // first 4096-byte page is lost.
  for (std::size_t i = 100; i < 4096; ++i) bytes[i] = static_cast<char>(0xA5);
  folder.writeBytes("Default.covdata", bytes);
  NotebookStore store;
  store.initialize(folder.support().string());
  // Default is reported as damaged rather than listed, so the listing holds only Sound.
  ASSERT_EQ(store.getNotebooks().size(), 1u) << "the damaged file holds the name Default";
  EXPECT_EQ(store.getNotebooks()[0].id, "Sound");
  ASSERT_EQ(store.damagedNotebooks().size(), 1u);
  EXPECT_NE(store.damagedNotebooks()[0].reason.find("malformed"), std::string::npos)
      << store.damagedNotebooks()[0].reason;
  // Switching to it fails with NotebookDamagedError, and the wrecked bytes stay as written.
  EXPECT_THROW(store.switchDatabase("Default"), NotebookDamagedError);
  EXPECT_EQ(folder.readBytes("Default.covdata"), bytes);
}

TEST(StoreNotebooks, DamageDeepInTheFileIsFoundAtOpenAndKeepsTheFile) {
  StoreFolder folder;
  {
    NotebookStore store;
    store.initialize(folder.support().string());
    NotesTree tree(store.switchDatabase("Default"), "Default");
    std::string id = tree.getNotes("0", "title ASC").front().id.value();
    // A 64 KiB message spreads over many pages, so wrecking some near the end of the file hits it.
    tree.saveConversation(id, "m", std::string(64 * 1024, 'x'));
    store.createLocalNotebook("Sound");
    store.closeCurrentDatabase();
  }
  std::string bytes = folder.readBytes("Default.covdata");
  const std::size_t page = 4096;
  ASSERT_GT(bytes.size(), 10 * page);
  // Wreck the pages that hold the middle of the long message.
  for (std::size_t i = bytes.size() - 8 * page; i < bytes.size() - 4 * page; ++i) bytes[i] = '\xA5';
  folder.writeBytes("Default.covdata", bytes);
  NotebookStore store;
  store.initialize(folder.support().string());
  // The integrity check at the scan finds it before any statement reads the wrecked pages.
  ASSERT_EQ(store.damagedNotebooks().size(), 1u);
  EXPECT_EQ(store.damagedNotebooks()[0].id, "Default");
  EXPECT_THROW(store.switchDatabase("Default"), NotebookDamagedError);
  // closeCurrentDatabase is called with nothing open, and the file still holds the wrecked bytes
  // afterwards.
  store.closeCurrentDatabase();
  EXPECT_EQ(folder.readBytes("Default.covdata"), bytes);
}

TEST(StoreNotebooks, VersionZeroFileThatHoldsTheSchemaFailsAndRollsBack) {
  StoreFolder folder;
  // A file at user_version 0 that already holds version_info fails when opened as a new notebook.
  makeRawDatabase(folder.file("Half"), 0,
                  "CREATE TABLE version_info (version INTEGER PRIMARY KEY, created_at TEXT NOT "
                  "NULL, updated_at TEXT NOT NULL)");
  NotebookStore store;
  store.initialize(folder.support().string());
  EXPECT_THROW(store.switchDatabase("Half"), NotebookDamagedError);
  EXPECT_FALSE(store.hasOpenDatabase());
  Inspect half(folder.file("Half"));
  // The version is still 0 and only the one table exists, so the schema creation was rolled back.
  EXPECT_EQ(half.integer("PRAGMA user_version"), 0);
  EXPECT_EQ(half.integer("SELECT count(*) FROM sqlite_master"), 1) << "nothing was created";
}

// A new notebook whose creation fails leaves no empty file that would later read as damaged.
TEST(StoreNotebooks, AFailedCreationLeavesNoFileBehind) {
  StoreFolder folder;
  NotebookStore store;
  store.initialize(folder.support().string());
  // switchDatabase takes a callback that runs on the new connection. A throw from it reaches the
  // caller, and no file is left.
  EXPECT_THROW(store.switchDatabase("New", [](SqliteConnection&) { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(folder.file("New")));
  EXPECT_NO_THROW(store.createLocalNotebook("New"));
  // A new initialize rescans the folder: both notebooks are listed and none is damaged.
  store.initialize(folder.support().string());
  EXPECT_EQ(ids(store.getNotebooks()), (std::vector<std::string>{"Default", "New"}));
  EXPECT_TRUE(store.damagedNotebooks().empty());
}

}  // namespace
}  // namespace corvelo::database
