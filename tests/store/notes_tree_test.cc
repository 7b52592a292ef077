/*
 * Tests a notebook's note tree end to end: a fixture builds a small tree of folders and notes, two
 * of them with conversations, in a fresh store folder. Each test drives NotesTree (insert, read,
 * order, rename, move, copy, duplicate, delete, keep-beside, conversation save and search) and
 * checks the results through the tree and through a separate Inspect connection to the notebook
 * file. Several tests write the conversations table directly, as another program might. They check
 * that the search text follows those writes, is rebuilt at open, or is filled one conversation at
 * a time by fillOneMissingSearchText. The last test checks that foldForSearch, folding a long text
 * in parts, gives the same result as GLib folding it in one go.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "lib/models/conversation_record.h"
#include "lib/models/date_time.h"
#include "lib/services/database/notebook_store.h"
#include "lib/services/database/notes_tree.h"
#include "lib/services/database/search_text.h"
#include "store_fixture.h"

namespace corvelo::database {
namespace {

using store_testing::Inspect;
using store_testing::StoreFolder;

// Builds an unsaved note whose created and updated times sit on one fixed day and hour at the
// given minute, so tests can predict time order and exact ISO strings; minute 3 gives a time
// ending "T10:03:00.000".
Note makeNote(const std::string& title, bool folder, const std::string& parent, int minute,
              const std::string& content = "") {
  Note note;
  note.title = title;
  note.isFolder = folder ? 1 : 0;
  note.parentId = parent;
  note.content = content;
  // The timestamp is 23 characters, so 32 bytes hold it with its terminator; %02d keeps a minute
  // such as 5 as "05".
  char time[32];
  std::snprintf(time, sizeof time, "2024-03-01T10:%02d:00.000", minute);
  note.createdAt = DateTime::parse(time);
  // Updated equals created, so a test can tell whether a later call restamped the time by
  // comparing it with the creation minute.
  note.updatedAt = note.createdAt;
  return note;
}

// Keeps the notes' order, so comparing these lists checks sort order as well as membership.
std::vector<std::string> titles(const std::vector<Note>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n.title);
  return out;
}

// Root: Default, Folder (F1), Loose. F1: Alpha, Beta, Inner (F2). F2: Deep.
class StoreNotesTree : public ::testing::Test {
 protected:
  // Insert order sets the minutes and so the time order: Folder 1, Loose 2, Alpha 3, Beta 4, Inner
  // 5, Deep 6. Together with the root note the store makes itself, the notebook holds 7 rows, a
  // count that later tests rely on. Only Alpha and Beta get conversations here.
  void SetUp() override {
    store_.initialize(folder_.support().string());
    // "0" is the parent id of root-level notes, so Folder and Loose sit beside the store's own
    // "Default" note.
    f1_ = tree().insertNote(makeNote("Folder", true, "0", 1, "folder words"));
    loose_ = tree().insertNote(makeNote("Loose", false, "0", 2));
    alpha_ = tree().insertNote(makeNote("Alpha", false, f1_, 3));
    beta_ = tree().insertNote(makeNote("Beta", false, f1_, 4));
    f2_ = tree().insertNote(makeNote("Inner", true, f1_, 5));
    deep_ = tree().insertNote(makeNote("Deep", false, f2_, 6));
    tree().saveConversation(alpha_, "model-a", R"([{"role":"user","content":"alpha text"}])");
    tree().saveConversation(beta_, "model-b", R"([{"role":"user","content":"beta text"}])");
  }
  // Each call builds a new NotesTree over the connection that switchDatabase returns for the
  // notebook, so no tree state carries over between calls.
  NotesTree tree(const std::string& nb = "Default") {
    return NotesTree(store_.switchDatabase(nb), nb);
  }
  // A second connection straight to the Default notebook's file, used to count rows and to write
  // as another program would.
  Inspect inspect() { return Inspect(folder_.file("Default")); }

  StoreFolder folder_;
  NotebookStore store_;
  // Ids returned by insertNote in SetUp, named after the tree sketched above the fixture.
  std::string f1_, loose_, alpha_, beta_, f2_, deep_;
};

// A newly created notebook holds exactly one root-level note, titled "Default", that is not a
// folder, has empty tags and no notebook id.
TEST_F(StoreNotesTree, NewNotebookHasOneRootNote) {
  store_.createLocalNotebook("Other");
  auto notes = tree("Other").getNotes("0", "updated_at DESC");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, "Default");
  EXPECT_EQ(notes[0].isFolder, 0);
  EXPECT_EQ(notes[0].tags, "");
  EXPECT_FALSE(notes[0].notebookId.has_value());
}

// In updated_at DESC order Inner (minute 5) comes before Beta (4) and Alpha (3). Title order is by
// byte value, so "alpha lower" sorts after "Inner" because lowercase letters come after uppercase
// ones.
TEST_F(StoreNotesTree, GetNotesInEveryOrder) {
  EXPECT_EQ(titles(tree().getNotes(f1_, "updated_at DESC")),
            (std::vector<std::string>{"Inner", "Beta", "Alpha"}));
  EXPECT_EQ(titles(tree().getNotes(f1_, "updated_at ASC")),
            (std::vector<std::string>{"Alpha", "Beta", "Inner"}));
  EXPECT_EQ(titles(tree().getNotes(f1_, "title ASC")),
            (std::vector<std::string>{"Alpha", "Beta", "Inner"}));
  EXPECT_EQ(titles(tree().getNotes(f1_, "title DESC")),
            (std::vector<std::string>{"Inner", "Beta", "Alpha"}));
  tree().insertNote(makeNote("alpha lower", false, f1_, 7));
  EXPECT_EQ(titles(tree().getNotes(f1_, "title ASC")),
            (std::vector<std::string>{"Alpha", "Beta", "Inner", "alpha lower"}));
  // An unknown parent is not an error; it just has no children.
  EXPECT_TRUE(tree().getNotes("nobody", "title ASC").empty());
}

// Only the four exact order strings are accepted, so a lowercase "asc", an empty string or any
// appended SQL makes getNotes throw invalid_argument.
TEST_F(StoreNotesTree, OrderTextOtherThanTheFourIsRefused) {
  for (const char* order :
       {"title; DROP TABLE titleitems", "id", "", "title asc", "updated_at DESC, (SELECT 1)"}) {
    EXPECT_THROW(tree().getNotes("0", order), std::invalid_argument) << order;
  }
  // All 7 rows remain, so none of the refused texts reached the database.
  EXPECT_EQ(inspect().integer("SELECT count(*) FROM titleitems"), 7);
}

// insertNote ignores the note's own id and notebook id and keeps its created time and absent tags.
TEST_F(StoreNotesTree, InsertUsesANewIdAndTheNotesOwnTimes) {
  Note note = makeNote("Given", false, "0", 30);
  note.id = "my-own-id";
  note.notebookId = "Default";
  note.tags = std::nullopt;
  std::string id = tree().insertNote(note);
  EXPECT_NE(id, "my-own-id");
  // 36 characters with '4' at index 14 is the shape of a version-4 UUID.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  // The given id was never stored, so looking it up fails.
  EXPECT_THROW(tree().getNote("my-own-id"), std::runtime_error);
  Note stored = tree().getNote(id);
  EXPECT_EQ(stored.createdAt.toIso8601(), "2024-03-01T10:30:00.000");
  EXPECT_FALSE(stored.tags.has_value());
  EXPECT_FALSE(stored.notebookId.has_value());
}

// getNote reports an unknown id by throwing runtime_error with this exact message, while
// getNoteContent and getConversation return an empty optional instead.
TEST_F(StoreNotesTree, GetNoteOfAnUnknownIdFails) {
  try {
    tree().getNote("missing");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Note not found");
  }
  EXPECT_FALSE(tree().getNoteContent("missing").has_value());
  EXPECT_EQ(tree().getNoteContent(f1_), "folder words");
  EXPECT_FALSE(tree().getConversation(loose_).has_value());
}

// Renaming restamps updatedAt and leaves createdAt alone; moving changes only the parent, so Alpha
// keeps its minute-3 time.
TEST_F(StoreNotesTree, TitleUpdateStampsTimeMoveDoesNot) {
  tree().updateNoteTitle(loose_, "Renamed");
  Note renamed = tree().getNote(loose_);
  EXPECT_EQ(renamed.title, "Renamed");
  EXPECT_NE(renamed.updatedAt.toIso8601(), "2024-03-01T10:02:00.000");
  EXPECT_EQ(renamed.createdAt.toIso8601(), "2024-03-01T10:02:00.000");
  tree().moveNoteToParent(alpha_, f2_);
  Note moved = tree().getNote(alpha_);
  EXPECT_EQ(moved.parentId, f2_);
  EXPECT_EQ(moved.updatedAt.toIso8601(), "2024-03-01T10:03:00.000");
  // Unknown ids change nothing and report nothing.
  EXPECT_NO_THROW(tree().updateNoteTitle("missing", "x"));
  EXPECT_NO_THROW(tree().moveNoteToParent("missing", "0"));
  EXPECT_NO_THROW(tree().deleteNote("missing"));
  EXPECT_EQ(inspect().integer("SELECT count(*) FROM titleitems"), 7);
}

// What a user deletes is gone from the file: the rows below a folder, the conversations with
// their search text, and the bytes of their messages; nothing else goes.
TEST_F(StoreNotesTree, DeletingAFolderDeletesItsSubtreeAndTheirTextFromTheFile) {
  // Deep's conversation holds text the test later expects gone from the file; Loose's holds text
  // that must survive.
  tree().saveConversation(deep_, "model-d", R"([{"role":"user","content":"deep secret words"}])");
  tree().saveConversation(loose_, "model-l", R"([{"role":"user","content":"loose kept words"}])");
  ASSERT_EQ(titles(tree().searchNotes("secret")), std::vector<std::string>{"Deep"});
  // deleteNote returns the ids it removed in no promised order, so both lists are sorted before
  // comparing.
  auto gone = tree().deleteNote(f1_);
  std::sort(gone.begin(), gone.end());
  std::vector<std::string> expected{f1_, alpha_, beta_, f2_, deep_};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(gone, expected);
  EXPECT_EQ(titles(tree().getNotes("0", "title ASC")),
            (std::vector<std::string>{"Default", "Loose"}));
  EXPECT_TRUE(tree().searchNotes("Alpha").empty());
  EXPECT_TRUE(tree().searchNotes("secret").empty());
  EXPECT_EQ(titles(tree().searchNotes("kept")), std::vector<std::string>{"Loose"});
  // Deleting an unknown id removes nothing and returns an empty list.
  EXPECT_TRUE(tree().deleteNote("missing").empty());
  // The connection is closed before the counts and the raw file bytes are read. Only the root note
  // and Loose remain, with Loose's single conversation and its one search-text row.
  store_.closeCurrentDatabase();
  EXPECT_EQ(inspect().integer("SELECT count(*) FROM titleitems"), 2);
  EXPECT_EQ(inspect().integer("SELECT count(*) FROM conversations"), 1);
  EXPECT_EQ(inspect().integer("SELECT count(*) FROM conversation_search_text"), 1);
  // Searching the raw bytes checks that the deleted text is gone from the file itself and not only
  // from queries.
  const std::string bytes = folder_.readBytes("Default.covdata");
  for (const char* text : {"deep secret words", "alpha text", "beta text", "Inner"})
    EXPECT_EQ(bytes.find(text), std::string::npos) << text;
  EXPECT_NE(bytes.find("loose kept words"), std::string::npos);
}

// A tree whose parent links loop (written by another program) still deletes once each.
TEST_F(StoreNotesTree, DeletingATreeWhoseLinksLoopEnds) {
  // Makes Folder's parent Inner while Inner's parent is Folder, so the parent links form a loop.
  inspect().db().execute("UPDATE titleitems SET parent_id = ? WHERE id = ?", {f2_, f1_});
  // Deleting Inner walks the loop but returns each of the 5 notes (Inner, Folder, Alpha, Beta,
  // Deep) once.
  auto gone = tree().deleteNote(f2_);
  EXPECT_EQ(gone.size(), 5u);
  EXPECT_EQ(titles(tree().getNotes("0", "title ASC")),
            (std::vector<std::string>{"Default", "Loose"}));
}

// Copying Folder into a new root-level folder adds 5 rows, Folder and its four descendants. The
// copy keeps the source's title, content and both times, and gets a new id.
TEST_F(StoreNotesTree, CopyingAFolderCopiesTheWholeSubtree) {
  std::string target = tree().insertNote(makeNote("Target", true, "0", 40));
  const auto before = inspect().integer("SELECT count(*) FROM titleitems");
  Note source = tree().getNote(f1_);
  std::string copy = tree().copyNoteToParent(source, target);
  EXPECT_EQ(inspect().integer("SELECT count(*) FROM titleitems"), before + 5);
  Note copied = tree().getNote(copy);
  EXPECT_EQ(copied.parentId, target);
  EXPECT_EQ(copied.title, "Folder");
  EXPECT_EQ(copied.content, "folder words");
  EXPECT_EQ(copied.createdAt, source.createdAt);
  EXPECT_EQ(copied.updatedAt, source.updatedAt);
  auto children = tree().getNotes(copy, "title ASC");
  // Sorting the copied children by title puts Alpha at index 0, Beta at 1 and Inner at 2; the
  // lookups below rely on this.
  EXPECT_EQ(titles(children), (std::vector<std::string>{"Alpha", "Beta", "Inner"}));
  std::set<std::string> sourceIds = {f1_, alpha_, beta_, f2_, deep_};
  // Every copied child has a new id, none shared with the source subtree.
  for (const auto& child : children) EXPECT_FALSE(sourceIds.count(*child.id));
  EXPECT_EQ(tree().getConversation(*children[0].id)->messages,
            R"([{"role":"user","content":"alpha text"}])");
  EXPECT_EQ(tree().getConversation(*children[1].id)->modelId, "model-b");
  auto deep = tree().getNotes(*children[2].id, "title ASC");
  EXPECT_EQ(titles(deep), std::vector<std::string>{"Deep"});
  // Sources are untouched.
  EXPECT_EQ(titles(tree().getNotes(f1_, "title ASC")),
            (std::vector<std::string>{"Alpha", "Beta", "Inner"}));
  // Four conversations: Alpha's and Beta's, plus one copy of each.
  EXPECT_EQ(inspect().integer("SELECT count(*) FROM conversations"), 4);
}

// Copying Folder into itself, into Inner or under Deep all throw invalid_argument with this
// message, and no row is written.
TEST_F(StoreNotesTree, CopyingAFolderIntoItselfOrBelowIsRefused) {
  const auto before = inspect().integer("SELECT count(*) FROM titleitems");
  Note source = tree().getNote(f1_);
  for (const std::string& target : {f1_, f2_, deep_}) {
    try {
      tree().copyNoteToParent(source, target);
      ADD_FAILURE() << "copied into " << target;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Cannot copy a folder into itself or into one of its own sub-folders");
    }
  }
  EXPECT_EQ(inspect().integer("SELECT count(*) FROM titleitems"), before);
  // A note that is no folder may be copied anywhere, and a folder beside itself.
  EXPECT_NO_THROW(tree().copyNoteToParent(tree().getNote(alpha_), alpha_));
  EXPECT_NO_THROW(tree().copyNoteToParent(source, "0"));
}

TEST_F(StoreNotesTree, CopyingATreeWhoseLinksLoopEndsWithAnErrorAndWritesNothing) {
  // Inner's parent points back below itself: Folder -> Inner -> Folder.
  tree().moveNoteToParent(f1_, f2_);
  const auto before = inspect().integer("SELECT count(*) FROM titleitems");
  // Copying Folder now runs into the loop, so it throws invalid_argument without writing any row.
  EXPECT_THROW(tree().copyNoteToParent(tree().getNote(f1_), "0"), std::invalid_argument);
  EXPECT_EQ(inspect().integer("SELECT count(*) FROM titleitems"), before);
}

// copyNoteToParent takes the title from the given note but reads the content from the stored row,
// so "stale" is dropped and Loose's empty content is used.
TEST_F(StoreNotesTree, CopyKeepsTheGivenValuesAndTheStoredContent) {
  Note given = tree().getNote(loose_);
  given.title = "Given title";
  given.content = "stale";
  std::string copy = tree().copyNoteToParent(given, f1_);
  Note copied = tree().getNote(copy);
  EXPECT_EQ(copied.title, "Given title");
  EXPECT_EQ(copied.content, "");
  // Loose has no conversation, so neither does its copy.
  EXPECT_FALSE(tree().getConversation(copy).has_value());
}

// duplicateNote appends " (Copy)" to the title, stamps the new note with the current time for both
// created and updated, and copies the conversation under a new id.
TEST_F(StoreNotesTree, DuplicateStandsBesideItsSource) {
  std::string dup = tree().duplicateNote(alpha_, f1_);
  Note copy = tree().getNote(dup);
  EXPECT_EQ(copy.title, "Alpha (Copy)");
  EXPECT_EQ(copy.parentId, f1_);
  EXPECT_NE(copy.createdAt.toIso8601(), "2024-03-01T10:03:00.000");
  EXPECT_EQ(copy.createdAt, copy.updatedAt);
  auto conv = tree().getConversation(dup);
  ASSERT_TRUE(conv.has_value());
  EXPECT_EQ(conv->messages, R"([{"role":"user","content":"alpha text"}])");
  EXPECT_EQ(conv->modelId, "model-a");
  EXPECT_NE(conv->id, tree().getConversation(alpha_)->id);

  // Duplicating a folder copies only the folder row, not its children.
  std::string folderDup = tree().duplicateNote(f1_, "0");
  EXPECT_EQ(tree().getNote(folderDup).title, "Folder (Copy)");
  EXPECT_TRUE(tree().getNotes(folderDup, "title ASC").empty());
  // Duplicating an unknown id throws runtime_error.
  EXPECT_THROW(tree().duplicateNote("missing", "0"), std::runtime_error);
}

// Moving Folder under Target keeps its id, so its children need no change and still list under
// f1_. Its minute-1 updated time stays as it was.
TEST_F(StoreNotesTree, MovingAFolderCarriesItsSubtree) {
  std::string target = tree().insertNote(makeNote("Target", true, "0", 40));
  tree().moveNoteToParent(f1_, target);
  EXPECT_EQ(titles(tree().getNotes("0", "title ASC")),
            (std::vector<std::string>{"Default", "Loose", "Target"}));
  EXPECT_EQ(titles(tree().getNotes(target, "title ASC")), std::vector<std::string>{"Folder"});
  EXPECT_EQ(titles(tree().getNotes(f1_, "title ASC")),
            (std::vector<std::string>{"Alpha", "Beta", "Inner"}));
  EXPECT_EQ(tree().getNote(f1_).updatedAt.toIso8601(), "2024-03-01T10:01:00.000");
}

// ClockOverride fixes the store's notion of now while it lives. The copied conversation row is
// stamped with that time, while the copied note keeps its source's times.
TEST_F(StoreNotesTree, CopiedConversationRowsAreStampedNow) {
  const std::int64_t later = DateTime::parse("2025-01-02T03:04:05.678").microsecondsSinceEpoch();
  ClockOverride clock(later);
  std::string copy = tree().copyNoteToParent(tree().getNote(alpha_), "0");
  auto copied = tree().getConversation(copy);
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(copied->createdAt, "2025-01-02T03:04:05.678");
  EXPECT_EQ(copied->updatedAt, "2025-01-02T03:04:05.678");
  EXPECT_EQ(copied->titleitemId, copy);
  EXPECT_EQ(tree().getNote(copy).updatedAt.toIso8601(), "2024-03-01T10:03:00.000")
      << "the copied note keeps its source's times";
}

// The directly inserted row gives Alpha two conversation rows, and duplicateNote copies both to
// the new note.
TEST_F(StoreNotesTree, DuplicateCopiesEveryConversationRowOfTheNote) {
  // A second row for one note, as a file written by other means may hold.
  inspect().db().execute(
      "INSERT INTO conversations (id, titleitem_id, messages, model_id, created_at, updated_at) "
      "VALUES ('second-row', ?, '[\"two\"]', 'model-2', '2024-01-01T00:00:00.000', "
      "'2024-01-01T00:00:00.000')",
      {alpha_});
  std::string dup = tree().duplicateNote(alpha_, f1_);
  // Ordering by messages puts the row starting [" before the one starting [{ because '"' (0x22)
  // sorts below '{' (0x7B).
  auto rows = inspect().db().query(
      "SELECT messages, model_id FROM conversations WHERE titleitem_id = ? ORDER BY messages",
      {dup});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["messages"], "[\"two\"]");
  EXPECT_EQ(rows[0]["model_id"], "model-2");
  EXPECT_EQ(rows[1]["messages"], R"([{"role":"user","content":"alpha text"}])");
  EXPECT_EQ(inspect().integer("SELECT count(*) FROM conversations WHERE titleitem_id = ?", {alpha_}),
            2)
      << "the source keeps its rows";
}

// The conversation row under Inner holds "needle", but search never reports a folder because of
// its messages. Only once Deep, a note, has the word does search find something.
TEST_F(StoreNotesTree, SearchNeverFindsAFolderByMessages) {
  // A conversation row under a folder's id: its messages do not make the folder a hit.
  inspect().db().execute(
      "INSERT INTO conversations (id, titleitem_id, messages, model_id, created_at, updated_at) "
      "VALUES ('folder-row', ?, 'needle', 'm', '2024-01-01T00:00:00.000', "
      "'2024-01-01T00:00:00.000')",
      {f2_});
  EXPECT_TRUE(tree().searchNotes("needle").empty());
  tree().saveConversation(deep_, "m", R"([{"role":"user","content":"needle too"}])");
  EXPECT_EQ(titles(tree().searchNotes("needle")), std::vector<std::string>{"Deep"});
}

// encodeMessages stores the conversation as JSON, but search matches only the shown message
// content. Key names, role names and JSON escapes therefore never match. Case is folded beyond
// ASCII, so "GRÜSSE" finds "Grüße".
TEST_F(StoreNotesTree, SearchMatchesTheShownTextNotTheStoredJson) {
  nlohmann::ordered_json messages = nlohmann::ordered_json::array(
      {{{"role", "user"}, {"content", "How do I print in Python?"}},
       {{"role", "assistant"},
        {"content", "Like this:\n```python\nprint(\"hi\")\n```\n100% sure_thing. Grüße"}}});
  tree().saveConversation(loose_, "m", ConversationRecord::encodeMessages(messages));
  struct Case {
    const char* text;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {R"(print("hi"))", {"Loose"}},  // stored as print(\"hi\")
      {"\"", {"Loose"}},             // the one shown quote, none of the JSON's
      {"role", {}},                   // key names are not text
      {"content", {}},
      {"assistant", {}},              // nor are the roles
      {R"(\")", {}},                  // nor JSON escapes
      {R"(\n)", {}},
      {"%", {"Loose"}},               // "%" and "_" are characters like any other
      {"_", {"Loose"}},
      {"0% s", {"Loose"}},
      {"Beta", {"Beta"}},             // a word of a title
      {"PRINT IN python", {"Loose"}},  // another case
      {"GRÜSSE", {"Loose"}},          // another case beyond ASCII
      {"```python", {"Loose"}},       // a code block is text too
      {"alpha TEXT", {"Alpha"}},
  };
  // Streaming the case text names the failing case in the report.
  for (const auto& c : cases) EXPECT_EQ(titles(tree().searchNotes(c.text)), c.titles) << c.text;
}

// The row inserted for Deep and the update to Alpha's row bypass the store, yet the search text
// follows both. Alpha's old text stops matching, and removing Beta's row removes its text.
TEST_F(StoreNotesTree, SearchSeesConversationsWrittenWithoutTheStore) {
  // Another program (or an older version) writes the conversations table directly.
  inspect().db().execute(
      "INSERT INTO conversations (id, titleitem_id, messages, model_id, created_at, updated_at) "
      "VALUES ('outside-row', ?, ?, 'm', '2024-01-01T00:00:00.000', '2024-01-01T00:00:00.000')",
      {deep_, std::string(R"([{"role":"user","content":"written outside"}])")});
  inspect().db().execute("UPDATE conversations SET messages = ? WHERE titleitem_id = ?",
                         {std::string(R"([{"role":"user","content":"changed outside"}])"), alpha_});
  EXPECT_EQ(titles(tree().searchNotes("written outside")), std::vector<std::string>{"Deep"});
  EXPECT_EQ(titles(tree().searchNotes("changed outside")), std::vector<std::string>{"Alpha"});
  EXPECT_TRUE(tree().searchNotes("alpha text").empty()) << "the old text is forgotten";
  inspect().db().execute("DELETE FROM conversations WHERE titleitem_id = ?", {beta_});
  EXPECT_TRUE(tree().searchNotes("beta text").empty());
  // Only the search text changes; the messages column keeps exactly what was written.
  EXPECT_EQ(inspect().text("SELECT messages FROM conversations WHERE titleitem_id = ?", {alpha_}),
            R"([{"role":"user","content":"changed outside"}])")
      << "the stored container stays as written";
}

TEST_F(StoreNotesTree, SearchSeesConversationsReplacedWithoutTheStore) {
  // Each write below reuses Alpha's conversation id, so REPLACE removes the existing row and
  // inserts a new one in its place.
  const std::string row =
      inspect().text("SELECT id FROM conversations WHERE titleitem_id = ?", {alpha_});
  // Each as another program writes: a replace removes the old row without its delete trigger.
  struct Write {
    const char* sql;
    const char* word;
    const char* before;  // the text the row held until now
  };
  // Each entry pairs a new word that must now match with the word the row held before, which must
  // no longer match.
  const Write writes[] = {
      {"INSERT OR REPLACE INTO conversations (id, titleitem_id, messages, model_id, created_at, "
       "updated_at) VALUES (?, ?, ?, 'm', '2024-01-01T00:00:00.000', '2024-01-01T00:00:00.000')",
       "firstword", "alpha text"},
      {"REPLACE INTO conversations (id, titleitem_id, messages, model_id, created_at, "
       "updated_at) VALUES (?, ?, ?, 'm', '2024-01-01T00:00:00.000', '2024-01-01T00:00:00.000')",
       "secondword", "firstword"},
  };
  for (const auto& w : writes) {
    inspect().db().execute(
        w.sql, {row, alpha_, std::string(R"([{"role":"user","content":")") + w.word + "\"}]"});
    EXPECT_EQ(titles(tree().searchNotes(w.word)), std::vector<std::string>{"Alpha"}) << w.sql;
    EXPECT_TRUE(tree().searchNotes(w.before).empty()) << w.sql;
  }
  // A row moved onto another's id takes that id's place, and the text goes with the row.
  const std::string betaRow =
      inspect().text("SELECT id FROM conversations WHERE titleitem_id = ?", {beta_});
  ASSERT_EQ(titles(tree().searchNotes("beta text")), std::vector<std::string>{"Beta"});
  // Moving Alpha's row onto Beta's id makes UPDATE OR REPLACE delete Beta's row. Beta's text then
  // stops matching, while Alpha's latest word still finds Alpha.
  inspect().db().execute("UPDATE OR REPLACE conversations SET id = ? WHERE id = ?", {betaRow, row});
  EXPECT_TRUE(tree().searchNotes("beta text").empty());
  EXPECT_EQ(titles(tree().searchNotes("secondword")), std::vector<std::string>{"Alpha"});
}

// With the insert and move triggers dropped, the REPLACE below leaves the old "alpha text" behind.
// Reopening the store rebuilds the search text, so only "fresh words" finds Alpha.
TEST_F(StoreNotesTree, TextKeptBeforeReplacesWereCoveredIsMadeAgainAtOpen) {
  // As a file of a version whose triggers missed replaces, with stale text left by one.
  inspect().db().exec(
      "DROP TRIGGER conversation_search_text_inserted; DROP TRIGGER "
      "conversation_search_text_moved;");
  const std::string row =
      inspect().text("SELECT id FROM conversations WHERE titleitem_id = ?", {alpha_});
  inspect().db().execute(
      "INSERT OR REPLACE INTO conversations (id, titleitem_id, messages, model_id, created_at, "
      "updated_at) VALUES (?, ?, ?, 'm', '2024-01-01T00:00:00.000', '2024-01-01T00:00:00.000')",
      {row, alpha_, std::string(R"([{"role":"user","content":"fresh words"}])")});
  store_.closeCurrentDatabase();
  NotebookStore reopened;
  reopened.initialize(folder_.support().string());
  NotesTree reopenedTree(reopened.switchDatabase("Default"), "Default");
  EXPECT_EQ(titles(reopenedTree.searchNotes("fresh words")), std::vector<std::string>{"Alpha"});
  EXPECT_TRUE(reopenedTree.searchNotes("alpha text").empty());
}

// The open does not wait for the text (a conversation of many megabytes takes seconds): it is
// made a conversation at a time, each step giving way when asked to, and before a search.
TEST_F(StoreNotesTree, AFileWithoutTheSearchTextGetsItFilledAConversationAtATime) {
  // As a file last written by a version that kept no search text.
  inspect().db().exec(
      "DROP TRIGGER conversation_search_text_changed; DROP TRIGGER "
      "conversation_search_text_removed; DROP TABLE conversation_search_text;");
  store_.closeCurrentDatabase();
  NotebookStore reopened;
  reopened.initialize(folder_.support().string());
  SqliteConnection& db = reopened.switchDatabase("Default");
  const auto filled = [&] {
    return inspect().integer("SELECT count(*) FROM conversation_search_text");
  };
  // The fixture made two conversations, Alpha's and Beta's, which gives the number of fill steps
  // the loop expects.
  const auto conversations = inspect().integer("SELECT count(*) FROM conversations");
  ASSERT_GT(conversations, 1);
  EXPECT_EQ(filled(), 0) << "not made by the open";
  // When asked to give way, a step writes nothing yet still returns true, since work remains.
  EXPECT_TRUE(fillOneMissingSearchText(db, [] { return true; }));
  EXPECT_EQ(filled(), 0) << "a step asked to give way writes nothing";
  // Each step that is not asked to give way fills exactly one conversation, so after step n there
  // are n search-text rows.
  for (std::int64_t step = 1; step <= conversations; ++step) {
    EXPECT_TRUE(fillOneMissingSearchText(db, [] { return false; }));
    EXPECT_EQ(filled(), step);
  }
  // Once every conversation has its text, a step returns false.
  EXPECT_FALSE(fillOneMissingSearchText(db, [] { return false; }));
  // The stored search text is the shown content, folded: Alpha's message gives "alpha text".
  EXPECT_EQ(inspect().text("SELECT text FROM conversation_search_text t JOIN conversations c ON "
                           "c.id = t.conversation_id WHERE c.titleitem_id = ?",
                           {alpha_}),
            "alpha text");
}

// A step reads and folds a conversation (seconds for a huge one) without the notebook's write
// lock: another program writes meanwhile, and what it wrote is what the search text is made
// of, never the text read before it.
TEST_F(StoreNotesTree, ASearchTextStepLeavesTheNotebookToOtherWritersWhileItReads) {
  // Clearing the search text gives the fill steps work to do on the store's own connection.
  inspect().db().exec("DELETE FROM conversation_search_text");
  SqliteConnection& db = store_.switchDatabase("Default");
  Inspect other = inspect();
  int writes = 0;
  // The give-way check runs during a step, and on its first call it updates Alpha's messages from
  // another connection. The update uses no busy wait, so it fails at once if the step holds the
  // write lock. It returns false so the step carries on.
  const auto writeMeanwhile = [&] {
    if (writes++ == 0) {
      // No busy wait: a step that held the write lock would refuse this at once.
      other.db().exec("PRAGMA busy_timeout = 0");
      other.db().execute("UPDATE conversations SET messages = ? WHERE titleitem_id = ?",
                         {std::string(R"([{"role":"user","content":"changed words"}])"), alpha_});
    }
    return false;
  };
  // At most 10 steps, stopping as soon as a step reports no work left.
  for (int step = 0; step < 10 && fillOneMissingSearchText(db, writeMeanwhile); ++step) {
  }
  EXPECT_FALSE(fillOneMissingSearchText(db, writeMeanwhile)) << "every conversation has its text";
  NotesTree notes(db, "Default");
  // The search text was made from what the other writer stored, so "changed words" finds Alpha and
  // the earlier text does not.
  EXPECT_EQ(titles(notes.searchNotes("changed words")), std::vector<std::string>{"Alpha"});
  EXPECT_TRUE(notes.searchNotes("alpha text").empty());
}

// A copy kept beside a conversation another writer changed stands in the same folder under a
// title of its own; the Beside names the original, for the notice.
TEST_F(StoreNotesTree, ACopyKeptBesideIsTitledApartFromItsOriginal) {
  // keepBeside stores a copy in the original's folder. The "@title" in the KeptTitles pattern
  // becomes the original's title, and the result carries both that title and the copy's id.
  const auto kept =
      tree().keepBeside(alpha_, "model-a", R"([{"role":"user","content":"mine"}])",
                        KeptTitles("New Chat", "@title (conflict, 2026-12-17 10:00)"));
  EXPECT_EQ(kept.title, "Alpha");
  const Note copy = tree().getNote(kept.id);
  EXPECT_EQ(copy.title, "Alpha (conflict, 2026-12-17 10:00)");
  EXPECT_EQ(copy.parentId, f1_);
  // When the original note does not exist, the copy is titled by the first line of its first
  // question instead.
  const auto gone = tree().keepBeside("no-such-note", "model-a",
                                      R"([{"role":"user","content":"First line\nmore"}])",
                                      KeptTitles("New Chat", "@title (conflict)"));
  EXPECT_EQ(tree().getNote(gone.id).title, "First line") << "titled by its first question";
}

// After the search text is cleared and the store reopened, a search right away still finds Alpha's
// message text.
TEST_F(StoreNotesTree, ASearchRightAfterTheOpenFindsWhatHasNoSearchTextYet) {
  inspect().db().exec("DELETE FROM conversation_search_text");
  store_.closeCurrentDatabase();
  NotebookStore reopened;
  reopened.initialize(folder_.support().string());
  NotesTree reopenedTree(reopened.switchDatabase("Default"), "Default");
  EXPECT_EQ(titles(reopenedTree.searchNotes("alpha text")), std::vector<std::string>{"Alpha"});
}

// Loose's conversation now holds "shared WORD and Loose"; no message in this test contains "%" or
// "_", so those cases show that both characters match only themselves.
TEST_F(StoreNotesTree, SearchFollowsTheLikeRules) {
  tree().saveConversation(loose_, "m", R"([{"role":"user","content":"shared WORD and Loose"}])");
  struct Case {
    const char* text;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {"Folder", {"Folder"}},     // folder title matches
      {"folder words", {}},       // folder content never matches
      {"alpha text", {"Alpha"}},  // messages
      {"Loose", {"Loose"}},       // title and messages, listed once
      {"word", {"Loose"}},        // ASCII case ignored
      {"A_pha", {}},              // "_" matches only itself
      {"%", {}},                  // so does "%"
      {"e", {"Loose", "Beta", "Alpha", "Deep", "Inner", "Folder", "Default"}},
      {"nothing here", {}},
  };
  for (const auto& c : cases) {
    auto found = tree().searchNotes(c.text);
    auto got = titles(found);
    // "e" hits all 7 notes: Alpha only through its message "alpha text", and the others through
    // titles or messages.
    if (std::string(c.text) == "e") {
      // The root note is newest (created now); the rest by their fixed times.
      ASSERT_EQ(got.size(), 7u);
      EXPECT_EQ(got.front(), "Default");
      EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()),
                (std::vector<std::string>{"Deep", "Inner", "Beta", "Alpha", "Loose", "Folder"}));
    } else {
      EXPECT_EQ(got, c.titles) << c.text;
    }
  }
}

// Saving again rewrites Alpha's single row in place, keeping its id and createdAt, and leaves the
// note's updated time at minute 3.
TEST_F(StoreNotesTree, SaveConversationUpdatesTheOneRow) {
  auto first = tree().getConversation(alpha_);
  tree().saveConversation(alpha_, "model-z", "[2]");
  EXPECT_EQ(
      inspect().integer("SELECT count(*) FROM conversations WHERE titleitem_id = ?", {alpha_}), 1);
  auto second = tree().getConversation(alpha_);
  EXPECT_EQ(second->messages, "[2]");
  EXPECT_EQ(second->modelId, "model-z");
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->createdAt, first->createdAt);
  EXPECT_EQ(tree().getNote(alpha_).updatedAt.toIso8601(), "2024-03-01T10:03:00.000");
}

TEST_F(StoreNotesTree, UnicodeAndLargeMessagesRoundTrip) {
  std::string messages = "[";
  // 2000 messages with multi-byte text, escaped quotes and newlines push the JSON past 80000
  // bytes.
  for (int i = 0; i < 2000; ++i) {
    if (i) messages += ",";
    messages +=
        R"({"role":"user","content":"Grüße 你好 😀 \"q\" line\nnext )" + std::to_string(i) + "\"}";
  }
  messages += "]";
  ASSERT_GT(messages.size(), 80000u);
  tree().saveConversation(loose_, "модель", messages);
  auto back = tree().getConversation(loose_);
  EXPECT_EQ(back->messages, messages);
  EXPECT_EQ(back->modelId, "модель");
  // Search finds CJK and emoji text inside the large conversation.
  EXPECT_EQ(titles(tree().searchNotes("你好 😀")), std::vector<std::string>{"Loose"});
}

TEST_F(StoreNotesTree, HostileTextIsStoredAsIs) {
  // Each string holds SQL punctuation, LIKE wildcards, a backslash or, built with an explicit
  // length of 10, an embedded NUL. Each must come back byte for byte as title, content, messages
  // and model id.
  const std::string hostile[] = {"'; DROP TABLE titleitems; --",
                                 "Robert\"); DELETE FROM conversations; --",
                                 "a' OR '1'='1",
                                 "semi;colon",
                                 std::string("nul\0inside", 10),
                                 "%_\\"};
  for (const auto& text : hostile) {
    std::string id = tree().insertNote(makeNote(text, false, "0", 50, text));
    tree().saveConversation(id, text, text);
    tree().updateNoteTitle(id, text + text);
    Note back = tree().getNote(id);
    EXPECT_EQ(back.title, text + text);
    EXPECT_EQ(back.content, text);
    EXPECT_EQ(tree().getConversation(id)->messages, text);
    EXPECT_EQ(tree().getConversation(id)->modelId, text);
  }
  EXPECT_EQ(inspect().integer("SELECT count(*) FROM sqlite_master WHERE name = 'titleitems'"), 1);
  // The table still exists and holds the 7 fixture rows plus one per string, 13 in all.
  EXPECT_EQ(inspect().integer("SELECT count(*) FROM titleitems"), 7 + 6);
  EXPECT_FALSE(tree().searchNotes("DROP TABLE").empty());
}

// A row whose updated_at does not parse as a time makes both getNote and getNotes throw
// invalid_argument.
TEST_F(StoreNotesTree, ARowThatIsNoNoteFailsTheRead) {
  inspect().db().execute("UPDATE titleitems SET updated_at = 'garbage' WHERE id = ?", {loose_});
  EXPECT_THROW(tree().getNote(loose_), std::invalid_argument);
  EXPECT_THROW(tree().getNotes("0", "title ASC"), std::invalid_argument);
}

// A long text is folded a part at a time, cut between characters: the same text as folded in
// one go, whichever character a cut falls next to (of one to four bytes, folding to more
// characters, or bytes that are no UTF-8), up to a NUL as before.
TEST(SearchText, ALongTextFoldsInPartsAsInOneGo) {
  // The reference result replaces invalid UTF-8, then case-folds the whole string in one call.
  // Passing -1 makes the fold stop at the first NUL.
  const auto inOneGo = [](const std::string& text) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    gchar* folded = g_utf8_casefold(valid, -1);
    std::string out(folded);
    g_free(folded);
    g_free(valid);
    return out;
  };
  // Pieces of one to four bytes, some folding to several characters, plus a byte that is no UTF-8.
  const std::string pieces[] = {"Ä", "ß", "ǅ", "ﬃ", "İ", "Ω", "你", "𝔸", "\xff", "A"};
  struct Case {
    const char* name;
    std::string text;
  };
  std::vector<Case> cases;
  // Prefixes of 0 to 3 'B' bytes shift every piece boundary, so wherever the parts are cut, each
  // kind of piece lands beside a cut. Each text grows until it exceeds 3 MiB plus 7 bytes.
  for (size_t shift = 0; shift < 4; ++shift) {
    std::string text(shift, 'B');
    for (size_t i = 0; text.size() < (size_t{3} << 20) + 7; ++i)
      text += pieces[i % std::size(pieces)];
    cases.push_back({"mixed", text});
  }
  std::string withNul = cases.front().text;
  // Puts a NUL at 1.5 MiB plus 1 into the first text, so both foldings must stop there.
  withNul[(size_t{3} << 19) + 1] = '\0';
  cases.push_back({"a NUL inside", withNul});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folded = foldForSearch(c.text);
    // Comparing inside EXPECT_TRUE reports only the folded size on failure rather than printing
    // both multi-megabyte strings.
    EXPECT_TRUE(folded == inOneGo(c.text)) << folded.size() << " bytes";
  }
  // A give-way function that returns true makes makeSearchText return an empty result. An empty
  // function lets it finish, giving the folded content "ä words".
  EXPECT_FALSE(makeSearchText(R"([{"role":"user","content":"Ä words"}])", [] { return true; }))
      << "a step whose store has gone stops";
  EXPECT_EQ(makeSearchText(R"([{"role":"user","content":"Ä words"}])", {}), "ä words");
}

}  // namespace
}  // namespace corvelo::database
