// Conversations kept aside at an end when the store did not take them, and how the next set-up
// puts them back: only ever adding to what the notebook holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "lib/models/conversation_record.h"
#include "lib/services/database/date_time.h"
#include "lib/services/database/notebook_store.h"
#include "lib/services/database/notes_tree.h"
#include "lib/services/database/unsaved_conversations.h"
#include "store_fixture.h"

namespace corvelo::database {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using store_testing::StoreFolder;

Json exchange(std::initializer_list<const char*> texts) {
  Json list = Json::array();
  bool question = true;
  for (const char* text : texts) {
    list.push_back({{"role", question ? "user" : "assistant"}, {"content", text}});
    question = !question;
  }
  return list;
}

class UnsavedConversations : public ::testing::Test {
 protected:
  UnsavedConversations() { store.initialize(folder.support().string()); }

  NotesTree tree() { return NotesTree(store.switchDatabase("Default"), "Default"); }

  std::string addNote(const std::string& title, const std::string& parent = "0",
                      bool isFolder = false) {
    Note note;
    note.title = title;
    note.content = "";
    note.parentId = parent;
    note.isFolder = isFolder ? 1 : 0;
    note.createdAt = note.updatedAt = DateTime::now();
    return tree().insertNote(note);
  }
  void storeMessages(const std::string& noteId, const Json& messages) {
    tree().saveConversation(noteId, "m", ConversationRecord::encodeMessages(messages));
  }
  Json storedMessages(const std::string& noteId) {
    auto row = tree().getConversation(noteId);
    return row ? Json::parse(row->messages) : Json();
  }
  std::string keep(const std::string& noteId, const Json& messages, long long at = 1000,
                   const std::string& notebook = "Default") {
    return keepUnsavedConversation(*store.basePath(),
                                   {notebook, noteId, "kept-model", messages, at});
  }
  std::vector<fs::path> keptFiles() {
    std::vector<fs::path> files;
    const auto where = unsavedConversationsFolder(*store.basePath());
    if (fs::exists(where))
      for (const auto& entry : fs::directory_iterator(where)) files.push_back(entry.path());
    return files;
  }
  // The conversations of the top level and of `parent`, by title, with their messages.
  std::vector<std::pair<std::string, Json>> conversationsIn(const std::string& parent) {
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& note : tree().getNotes(parent, "title ASC"))
      if (!note.isFolderNote()) out.emplace_back(note.title, storedMessages(*note.id));
    return out;
  }
  std::vector<std::string> restoredTitles(const RestoreOutcome& outcome) {
    std::vector<std::string> titles;
    for (const auto& back : outcome.restored) titles.push_back(back.title);
    return titles;
  }

  StoreFolder folder;
  NotebookStore store;
};

TEST_F(UnsavedConversations, AreKeptPrivatelyAndNeverOverAnEarlierOne) {
  const auto first = keep("n", exchange({"Hi"}));
  const auto second = keep("n", exchange({"Hi", "Hello"}));
  EXPECT_NE(first, second);
  ASSERT_EQ(keptFiles().size(), 2u);
  struct stat info {};
  ASSERT_EQ(::stat(first.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fs::path(first).parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Whatever the notebook holds now, putting back only ever adds to it.
TEST_F(UnsavedConversations, PuttingBackAddsToTheNotebookAndNeverWritesOverIt) {
  struct Case {
    const char* name;
    Json stored;      // the conversation as stored (null: no row)
    Json kept;        // as the app held it at its end
    Json afterwards;  // the stored conversation after the set-up
    bool besideIt;    // the kept list comes back as a conversation of its own
    bool told;
  };
  const Case cases[] = {
      {"adds an exchange", exchange({"A", "a"}), exchange({"A", "a", "B", "b"}),
       exchange({"A", "a", "B", "b"}), false, true},
      {"the first exchange", Json(), exchange({"A", "a"}), exchange({"A", "a"}), false, true},
      {"a late save went through", exchange({"A", "a", "B", "b"}), exchange({"A", "a", "B", "b"}),
       exchange({"A", "a", "B", "b"}), false, false},
      {"only a deletion was left", exchange({"A", "a", "B", "b"}), exchange({"A", "a"}),
       exchange({"A", "a", "B", "b"}), false, false},
      {"changed since", exchange({"A", "a", "C", "c"}), exchange({"A", "a", "B", "b"}),
       exchange({"A", "a", "C", "c"}), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folderId = addNote(std::string("Folder of ") + c.name, "0", true);
    const std::string id = addNote("Talk", folderId);
    if (!c.stored.is_null()) storeMessages(id, c.stored);
    keep(id, c.kept);
    const auto outcome = restoreUnsavedConversations(store, "New Chat");
    EXPECT_TRUE(outcome.kept.empty());
    EXPECT_TRUE(keptFiles().empty()) << "removed once put back";
    EXPECT_EQ(storedMessages(id), c.afterwards);
    auto expected = std::vector<std::pair<std::string, Json>>{{"Talk", c.afterwards}};
    if (c.besideIt) expected.emplace_back("Talk", c.kept);
    EXPECT_EQ(conversationsIn(folderId), expected);
    EXPECT_EQ(restoredTitles(outcome),
              c.told ? std::vector<std::string>{"Talk"} : std::vector<std::string>{});
  }
}

TEST_F(UnsavedConversations, AConversationThatIsGoneComesBackAtTheTopLevelByItsFirstQuestion) {
  const auto before = conversationsIn("0").size();
  keep("gone-id", exchange({"  How do tides work?\nAnd why twice a day?", "The moon."}));
  keep("gone-too", exchange({"   "}), 1001);
  keep("cleared", exchange({}), 1002);  // nothing to bring back
  const auto outcome = restoreUnsavedConversations(store, "New Chat");
  EXPECT_EQ(restoredTitles(outcome), (std::vector<std::string>{"How do tides work?", "New Chat"}));
  EXPECT_TRUE(keptFiles().empty());
  const auto now = conversationsIn("0");
  ASSERT_EQ(now.size(), before + 2);
  bool found = false;
  for (const auto& [title, messages] : now)
    if (title == "How do tides work?") found = messages.size() == 2;
  EXPECT_TRUE(found);
}

// Two ends in a row whose lists the store never took: the later one is put back after the
// earlier, and what it does not share with it comes back beside it.
TEST_F(UnsavedConversations, SeveralKeptOfOneConversationComeBackOldestFirst) {
  const std::string id = addNote("Talk");
  storeMessages(id, exchange({"A", "a"}));
  keep(id, exchange({"A", "a", "C", "c"}), 2000);
  keep(id, exchange({"A", "a", "B", "b"}), 1000);
  const auto outcome = restoreUnsavedConversations(store, "New Chat");
  EXPECT_EQ(restoredTitles(outcome), (std::vector<std::string>{"Talk", "Talk"}));
  EXPECT_EQ(storedMessages(id), exchange({"A", "a", "B", "b"}));
  std::vector<Json> talks;
  for (const auto& [title, messages] : conversationsIn("0"))
    if (title == "Talk") talks.push_back(messages);
  EXPECT_EQ(talks.size(), 2u);
  EXPECT_NE(std::find(talks.begin(), talks.end(), exchange({"A", "a", "C", "c"})), talks.end());
}

// A file that cannot be read, or whose notebook does not open, stays for a later try; no
// notebook file is made for it.
TEST_F(UnsavedConversations, WhatCannotBePutBackStaysForALaterTry) {
  keep("n", exchange({"A", "a"}), 1000, "Elsewhere");
  const auto where = unsavedConversationsFolder(*store.basePath());
  std::ofstream(where / "torn.json") << "{\"notebookId\": \"Default\", \"mess";
  const auto outcome = restoreUnsavedConversations(store, "New Chat");
  EXPECT_TRUE(outcome.restored.empty());
  ASSERT_EQ(outcome.kept.size(), 2u);
  EXPECT_EQ(keptFiles().size(), 2u);
  EXPECT_FALSE(fs::exists(folder.file("Elsewhere")));
  for (const auto& kept : outcome.kept) EXPECT_TRUE(kept.error) << kept.file;
}

}  // namespace
}  // namespace corvelo::database
