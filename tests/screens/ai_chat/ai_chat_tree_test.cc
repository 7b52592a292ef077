#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "ai_chat_fixture.h"

namespace corvelo {
namespace {

using testing::AIChatTestBase;

class AIChatTreeTest : public AIChatTestBase {
 protected:
  // A notebook of: Default (the first conversation), Work/{Plan, Archive/{Old}}, Notes.
  void SetUp() override {
    runUntilDone(database.initialize());
    runUntilDone(database.createNotebook(Notebook{"Default", "Default", "local"}));
    work = storeNode("Work", "0", true);
    plan = storeNode("Plan", work, false);
    archive = storeNode("Archive", work, true);
    old = storeNode("Old", archive, false);
    notesFolder = storeNode("Notes", "0", true);
  }

  static std::optional<Note> find(const std::vector<Note>& list, const std::string& id) {
    for (const auto& n : list)
      if (n.id == id) return n;
    return std::nullopt;
  }
  Note node(const std::string& id) { return runUntilDone(database.getNote("Default", id)); }
  static std::vector<std::string> titles(const std::vector<Note>& list) {
    std::vector<std::string> out;
    for (const auto& n : list) out.push_back(n.title);
    return out;
  }
  void select(AIChatPageState& state, const std::string& id) {
    runUntilDone(state.selectNote(node(id)));
    waitForConversation(state);
  }

  // A top-level conversation Chat stored with its own model, and Plan with another.
  std::string storeChatBesidePlan() {
    const std::string chat = storeNode("Chat", "0", false);
    runUntilDone(database.saveConversation("Default", plan, "gpt-4", "[]"));
    runUntilDone(database.saveConversation("Default", chat, "chatgpt-4o-latest", "[]"));
    return chat;
  }

  std::string work, plan, archive, old, notesFolder;
};

TEST_F(AIChatTreeTest, NewConversationsGoIntoTheSelectedFolderElseToTheTopLevel) {
  struct Case {
    std::string selected;  // member of the fixture by name
    std::string parent;
  } cases[] = {{"work", "work"}, {"plan", "0"}, {"", "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected);
    auto state = openPage();
    const std::string selected = c.selected == "work" ? work : c.selected == "plan" ? plan : "";
    if (!selected.empty()) select(*state, selected);
    runUntilDone(state->createNewNote());
    waitForConversation(*state);
    const Note created = *state->selectedNote();
    EXPECT_EQ(created.title, "New Chat");
    const std::string parent = c.parent == "work" ? work : "0";
    EXPECT_EQ(created.parentId, parent);
    if (parent == work) {
      EXPECT_TRUE(state->expandedFolders().count(work)) << "the folder is opened";
      EXPECT_TRUE(find(state->folderChildren().at(work), *created.id));
    } else {
      EXPECT_TRUE(find(state->notes(), *created.id));
    }
    EXPECT_TRUE(state->process()) << "the new conversation is open";
  }
}

TEST_F(AIChatTreeTest, ANewConversationEndsTheSearchAndAFolderGetsItsName) {
  auto state = openPage();
  runUntilDone(state->performSearch("Plan"));
  ASSERT_TRUE(state->isSearching());
  runUntilDone(state->createNewNote());
  EXPECT_FALSE(state->isSearching());
  EXPECT_TRUE(find(state->notes(), work)) << "the top level is back";

  struct Case {
    std::string name, shown;
  } names[] = {{"  Ideas  ", "Ideas"}, {"   ", "New Folder"}, {"", "New Folder"}};
  for (const auto& c : names) {
    runUntilDone(state->createFolder(c.name, "0"));
    auto made = std::find_if(state->notes().begin(), state->notes().end(),
                             [&](const Note& n) { return n.isFolderNote() && n.title == c.shown; });
    EXPECT_NE(made, state->notes().end()) << c.name;
  }
}

TEST_F(AIChatTreeTest, TheNewFolderDialogOffersTheSelectedFolderOrTheConversationsFolder) {
  auto state = openPage();
  auto first = std::find_if(state->notes().begin(), state->notes().end(),
                            [](const Note& n) { return n.title == "Default"; });
  ASSERT_NE(first, state->notes().end());
  const std::string topLevel = *first->id;  // the notebook's first conversation
  struct Case {
    std::string selected;
    std::optional<std::string> offered;
  } cases[] = {
      {notesFolder, notesFolder},  // a folder: itself
      {plan, work},                // a conversation in a folder: that folder
      {topLevel, std::nullopt},    // a conversation at the top level: the top level only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected);
    select(*state, c.selected);
    auto offered = runUntilDone(state->newFolderParent());
    EXPECT_EQ(offered ? offered->id : std::nullopt, c.offered);
  }
}

TEST_F(AIChatTreeTest, FolderTargetsLeaveOutTheNodeAndEverythingBelowIt) {
  auto state = openPage();
  struct Case {
    std::string node;
    std::vector<std::string> targets;
  } cases[] = {
      {plan, {"Root Folder", "Work", "Notes", "Archive"}},
      {work, {"Root Folder", "Notes"}},
      {archive, {"Root Folder", "Work", "Notes"}},
  };
  for (const auto& c : cases) {
    auto targets = runUntilDone(state->folderTargets(node(c.node)));
    ASSERT_TRUE(targets);
    auto shown = titles(*targets);
    std::sort(shown.begin() + 1, shown.end());
    auto expected = c.targets;
    std::sort(expected.begin() + 1, expected.end());
    EXPECT_EQ(shown, expected) << c.node;
    EXPECT_EQ(targets->front().id, AIChatPageState::kRootTargetId);
  }
}

TEST_F(AIChatTreeTest, MoveAndCopyWriteWhereTheTargetSays) {
  auto state = openPage();
  state->toggleFolderExpansion(node(work));
  state->toggleFolderExpansion(node(notesFolder));
  settle();

  // Into another folder: both levels are read again.
  ASSERT_TRUE(runUntilDone(state->moveNote(node(plan), notesFolder)));
  EXPECT_EQ(node(plan).parentId, notesFolder);
  EXPECT_TRUE(find(state->folderChildren().at(notesFolder), plan));
  EXPECT_FALSE(find(state->folderChildren().at(work), plan));

  // To the folder that holds it: nothing is written or read again.
  const int before = refreshes;
  ASSERT_TRUE(runUntilDone(state->moveNote(node(plan), notesFolder)));
  EXPECT_EQ(node(plan).parentId, notesFolder);
  EXPECT_EQ(refreshes, before);

  // To the top level.
  ASSERT_TRUE(runUntilDone(state->moveNote(node(plan), AIChatPageState::kRootTargetId)));
  EXPECT_EQ(node(plan).parentId, "0");
  EXPECT_TRUE(find(state->notes(), plan));

  // A folder is copied with everything below it; the source stays.
  ASSERT_TRUE(runUntilDone(state->copyNote(node(work), notesFolder)));
  auto copies = children(notesFolder);
  auto copy =
      std::find_if(copies.begin(), copies.end(), [](const Note& n) { return n.title == "Work"; });
  ASSERT_NE(copy, copies.end());
  EXPECT_NE(copy->id, work);
  auto inside = children(*copy->id);
  ASSERT_EQ(titles(inside), std::vector<std::string>{"Archive"});
  EXPECT_EQ(titles(children(*inside[0].id)), std::vector<std::string>{"Old"});
  EXPECT_EQ(titles(children(work)), std::vector<std::string>{"Archive"});
  EXPECT_TRUE(find(state->folderChildren().at(notesFolder), *copy->id))
      << "the target level shows it";
  EXPECT_TRUE(errors.empty());

  EXPECT_EQ(AIChatPageState::parentIdOfTarget("root"), "0");
  EXPECT_EQ(AIChatPageState::parentIdOfTarget("short"), "0");
  EXPECT_EQ(AIChatPageState::parentIdOfTarget(work), work);
}

TEST_F(AIChatTreeTest, DeletingAFolderDeletesEverythingBelowIt) {
  auto state = openPage();
  select(*state, old);  // a conversation deep inside, open in the chat pane
  ASSERT_TRUE(state->process());
  runUntilDone(state->deleteNote(node(work)));
  for (const auto& id : {work, plan, archive, old}) EXPECT_FALSE(stored(id)) << id;
  EXPECT_TRUE(stored(notesFolder));
  EXPECT_FALSE(state->selectedNote()) << "the open conversation went with its folder";
  EXPECT_FALSE(find(state->notes(), work));
  EXPECT_FALSE(state->hasProcess(old));
  auto found = runUntilDone(database.searchNotes("Default", "Old"));
  EXPECT_TRUE(found.empty()) << "nothing is left to be found without a way to it";
  EXPECT_TRUE(errors.empty());
}

TEST_F(AIChatTreeTest, DeletingTheSelectedNodeClearsTheSelectionAnotherKeepsIt) {
  auto state = openPage();
  select(*state, plan);
  runUntilDone(state->deleteNote(node(notesFolder)));
  ASSERT_TRUE(state->selectedNote());
  EXPECT_EQ(state->selectedNote()->id, plan);
  runUntilDone(state->deleteNote(node(plan)));
  EXPECT_FALSE(state->selectedNote());
  EXPECT_FALSE(stored(plan));
}

TEST_F(AIChatTreeTest, SearchFindsTheTextAsItStands) {
  storeNode("100% sure", "0", false);
  storeNode("snake_case names", "0", false);
  storeNode("C:\\path", "0", false);
  auto state = openPage();
  struct Case {
    std::string text;
    std::vector<std::string> found;
  } cases[] = {
      {"plan", {"Plan"}},  // any letter case
      {"Archive", {"Archive"}},    {"%", {"100% sure"}},
      {"_", {"snake_case names"}}, {"e_c", {"snake_case names"}},
      {"\\", {"C:\\path"}},        {"no such words", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    runUntilDone(state->performSearch(c.text));
    EXPECT_TRUE(state->isSearching());
    auto shown = titles(state->notes());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, c.found);
    if (c.found.empty()) {
      EXPECT_FALSE(state->selectedNote());
    } else {
      runLoopUntil([&] { return state->selectedNote().has_value(); });
      EXPECT_EQ(state->selectedNote()->title, c.found.front()) << "the first result is selected";
    }
  }
  for (const char* blank : {"   ", ""}) {
    runUntilDone(state->performSearch(blank));
    EXPECT_FALSE(state->isSearching()) << "a blank search shows the top level again";
    EXPECT_TRUE(find(state->notes(), work));
  }
  runUntilDone(state->performSearch("Plan"));
  runUntilDone(state->performEndSearch());
  EXPECT_FALSE(state->isSearching());
}

TEST_F(AIChatTreeTest, RenameWritesOnlyANewTitle) {
  auto state = openPage();
  select(*state, plan);
  const auto before = node(plan).updatedAt;
  for (const char* same : {"", "Plan"}) {
    runUntilDone(state->renameNoteTitle(node(plan), same));
    EXPECT_EQ(node(plan).updatedAt, before) << same;
  }
  runUntilDone(state->renameNoteTitle(node(plan), "Plan B"));
  EXPECT_EQ(node(plan).title, "Plan B");
  EXPECT_EQ(state->selectedNote()->title, "Plan B");
  runUntilDone(state->duplicateNote(node(plan)));
  auto all = titles(children(work));
  EXPECT_NE(std::find(all.begin(), all.end(), "Plan B (Copy)"), all.end());
  EXPECT_EQ(state->selectedNote()->id, plan) << "the copy is not selected";
}

TEST_F(AIChatTreeTest, TheLastSelectionWins) {
  auto state = openPage();
  // Two conversations chosen one after the other, the first still loading.
  runUntilDone(state->selectNote(node(plan)));
  runUntilDone(state->selectNote(node(old)));
  waitForConversation(*state);
  EXPECT_EQ(state->selectedNote()->id, old);
  EXPECT_EQ(state->process()->noteId(), old);

  // A new conversation still being made when the user chooses another node.
  auto creating = state->createNewNote();
  runUntilDone(state->selectNote(node(plan)));
  runUntilDone(std::move(creating));
  waitForConversation(*state);
  EXPECT_EQ(state->selectedNote()->id, plan);

  // A search answered after the user chose another node.
  auto searching = state->performSearch("Old");
  runUntilDone(state->selectNote(node(archive)));
  runUntilDone(std::move(searching));
  settle();
  EXPECT_EQ(state->selectedNote()->id, archive);
}

TEST_F(AIChatTreeTest, AClickAfterASearchUsesTheClickedConversationsModel) {
  // Plan was last answered by gpt-4; the top-level conversations Chat and Other by models of
  // their own.
  struct Order {
    const char* name;
    // Whether the search's reload answers (and its restore opens the first top-level
    // conversation) before the click; else every store answer comes after the click.
    bool restoreFirst;
  } orders[] = {{"clicked before any answer", false}, {"clicked after the restore", true}};
  for (const auto& order : orders) {
    SCOPED_TRACE(order.name);
    const std::string chat = storeNode("Chat", "0", false);
    const std::string other = storeNode("Other", "0", false);
    runUntilDone(database.saveConversation("Default", plan, "gpt-4",
                                           R"([{"role":"user","content":"plan it"}])"));
    runUntilDone(database.saveConversation("Default", chat, "chatgpt-4o-latest",
                                           R"([{"role":"user","content":"chat it"}])"));
    runUntilDone(database.saveConversation("Default", other, AIChatPageState::kFallbackModelId,
                                           R"([{"role":"user","content":"other"}])"));
    const std::map<std::string, std::string> modelOf = {{chat, "chatgpt-4o-latest"},
                                                        {other, AIChatPageState::kFallbackModelId}};
    auto state = openPage();
    runUntilDone(state->performSearch("plan it"));
    waitForConversation(*state);
    ASSERT_EQ(state->selectedNote()->id, plan);
    ASSERT_EQ(state->selectedModel()->id, "gpt-4");
    // Read before the search ends: reading it runs the loop, which would let answers in.
    const Note chatNode = node(chat), otherNode = node(other);
    spawn(state->performEndSearch());
    std::string clicked = chat;
    if (order.restoreFirst) {
      // The reload selects the first top-level conversation (Plan is in a folder); the click
      // goes to the other one while the first one's own model is still on its way.
      runLoopUntil([&] { return state->selectedNote()->id != plan; });
      ASSERT_TRUE(modelOf.count(*state->selectedNote()->id));
      ASSERT_FALSE(state->isModelSettled());
      clicked = *state->selectedNote()->id == chat ? other : chat;
    }
    spawn(state->selectNote(clicked == chat ? chatNode : otherNode));
    EXPECT_FALSE(state->isModelSettled()) << "the picker waits for the clicked one's own model";
    state->chooseModel("gpt-4");
    runUntilDone(state->sendMessage("too early"));
    waitForConversation(*state);
    settle();
    ASSERT_EQ(state->selectedNote()->id, clicked);
    EXPECT_TRUE(state->isModelSettled());
    EXPECT_EQ(state->selectedModel()->id, modelOf.at(clicked));
    EXPECT_EQ(state->process()->messages().size(), 1u) << "nothing was sent meanwhile";
    sendAndFinish(*state, "now");
    EXPECT_EQ(standin.requests().back().body.find("gpt-4\""), std::string::npos);
    for (const auto& [id, model] : modelOf)
      EXPECT_EQ(runUntilDone(database.getConversation("Default", id))->modelId, model);
    EXPECT_EQ(runUntilDone(database.getConversation("Default", plan))->modelId, "gpt-4");
    EXPECT_FALSE(state->isSearching());
    state.reset();
    for (const auto& id : {chat, other}) runUntilDone(database.deleteNote("Default", id));
  }
}

TEST_F(AIChatTreeTest, AConversationOpenedAgainBringsBackItsOwnModel) {
  const std::string chat = storeChatBesidePlan();
  auto state = openPage();
  select(*state, chat);
  // A folder in between keeps Chat's process; Plan then shows its own model.
  runUntilDone(state->selectNote(node(work)));
  select(*state, plan);
  ASSERT_EQ(state->selectedModel()->id, "gpt-4");
  select(*state, chat);
  EXPECT_EQ(state->selectedModel()->id, "chatgpt-4o-latest");
  EXPECT_TRUE(state->isModelSettled());
}

// A model picked for the open conversation stays with it across visits to a folder and to
// another conversation, and its next question goes to that model.
TEST_F(AIChatTreeTest, APickedModelStaysWithItsConversation) {
  const std::string chat = storeChatBesidePlan();
  auto state = openPage();
  select(*state, plan);
  state->chooseModel(AIChatPageState::kFallbackModelId);
  runUntilDone(state->selectNote(node(work)));  // the folder: the process stays
  select(*state, plan);
  EXPECT_EQ(state->selectedModel()->id, AIChatPageState::kFallbackModelId);
  select(*state, chat);  // its own model, not the pick
  EXPECT_EQ(state->selectedModel()->id, "chatgpt-4o-latest");
  select(*state, plan);  // read afresh from the store: the pick still holds
  EXPECT_EQ(state->selectedModel()->id, AIChatPageState::kFallbackModelId);
  sendAndFinish(*state, "with the pick");
  EXPECT_EQ(runUntilDone(database.getConversation("Default", plan))->modelId,
            AIChatPageState::kFallbackModelId);
  EXPECT_NE(standin.requests().back().body.find("with the pick"), std::string::npos);
  select(*state, chat);
  select(*state, plan);
  EXPECT_EQ(state->selectedModel()->id, AIChatPageState::kFallbackModelId) << "now stored";
}

TEST_F(AIChatTreeTest, ALateLoadOfAConversationLeftMeanwhileChangesNothing) {
  const std::string chat = storeChatBesidePlan();
  auto state = openPage();
  // Read before the clicks: reading runs the loop, which would let the loads answer.
  const Note planNode = node(plan), chatNode = node(chat);
  // Plan opened and left for Chat before its load answered, its stored model changed (by
  // another window), and Plan opened again: the first load answers first, with the old model.
  spawn(state->selectNote(planNode));
  spawn(state->selectNote(chatNode));
  spawn(database.saveConversation("Default", plan, AIChatPageState::kFallbackModelId, "[]"));
  spawn(state->selectNote(planNode));
  ASSERT_EQ(state->selectedNote()->id, plan);
  std::set<std::string> seen;  // what the page showed before its process had loaded
  runLoopUntil([&] {
    auto p = state->process();
    const bool loaded = p && p->loaded();
    if (!loaded && state->isModelSettled()) seen.insert("settled early");
    if (state->selectedModel()->id == "gpt-4") seen.insert("the old model");
    return loaded;
  });
  settle();
  EXPECT_EQ(seen, std::set<std::string>{});
  EXPECT_TRUE(state->isModelSettled());
  EXPECT_EQ(state->selectedModel()->id, AIChatPageState::kFallbackModelId);
  EXPECT_EQ(runUntilDone(database.getConversation("Default", plan))->modelId,
            AIChatPageState::kFallbackModelId);
}

TEST_F(AIChatTreeTest, ALateSearchAnswerChangesNothing) {
  const std::string chat = storeNode("Chat", "0", false);
  auto state = openPage();
  select(*state, chat);
  // Searched and closed before the store answered: neither the list nor the selection follow
  // the search.
  spawn(state->performSearch("Old"));
  runUntilDone(state->performEndSearch());
  settle();
  EXPECT_FALSE(state->isSearching());
  EXPECT_EQ(state->selectedNote()->id, chat);
  EXPECT_TRUE(find(state->notes(), work).has_value()) << "the top level is shown";
  // Searched twice: the second search's answer stands.
  spawn(state->performSearch("Old"));
  runUntilDone(state->performSearch("Plan"));
  settle();
  EXPECT_EQ(titles(state->notes()), std::vector<std::string>{"Plan"});
}

TEST_F(AIChatTreeTest, AFailedStoreOperationIsShownAsFailed) {
  auto state = openPage();
  Note stale = node(plan);
  runUntilDone(database.deleteNote("Default", plan));  // gone behind the page's back
  runUntilDone(state->duplicateNote(stale));
  EXPECT_EQ(errors, std::vector<std::string>{"error: Note not found"});
}

TEST_F(AIChatTreeTest, EveryOrderSettingHasItsOrderText) {
  struct Case {
    int64_t orderBy;
    std::string text;
  } orders[] = {{0, "updated_at DESC"}, {1, "updated_at ASC"},  {2, "title ASC"},
                {3, "title DESC"},      {7, "updated_at DESC"}, {-1, "updated_at DESC"}};
  for (const auto& c : orders) EXPECT_EQ(AIChatPageState::orderText(c.orderBy), c.text);
}

}  // namespace
}  // namespace corvelo
