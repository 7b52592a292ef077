#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai_chat_fixture.h"

namespace corvelo {
namespace {

using testing::AIChatTestBase;
using testing::AIStandinScript;

class AIChatStateTest : public AIChatTestBase {};

TEST_F(AIChatStateTest, NewStoreOpensTheDefaultNotebookAndItsFirstConversation) {
  auto state = openPage();
  ASSERT_TRUE(state->selectedNotebook());
  EXPECT_EQ(state->selectedNotebook()->id, "Default");
  ASSERT_EQ(state->notes().size(), 1u);
  ASSERT_TRUE(state->selectedNote());
  EXPECT_EQ(state->selectedNote()->id, state->notes()[0].id);
  EXPECT_EQ(state->selectedModel()->id, "Gemini-2.0-exp");
  EXPECT_FALSE(state->isLoading());
  EXPECT_TRUE(errors.empty());
}

TEST_F(AIChatStateTest, StaysLoadingUntilTheSyncHasInitialized) {
  backgroundReady = false;
  auto state = makeState();
  state->setUp();
  runLoopUntil([&] { return state->models().has_value(); });
  time.advance(std::chrono::seconds(5));
  EXPECT_TRUE(state->isLoading());
  backgroundReady = true;
  time.advance(std::chrono::seconds(1));
  runLoopUntil([&] { return !state->isLoading(); });
}

TEST_F(AIChatStateTest, StartModelFollowsTheSettingsWithFallbacks) {
  struct Case {
    std::string modelId;
    bool withFallbackModel;
    std::string expected;
  } cases[] = {
      {"chatgpt-4o-latest", true, "chatgpt-4o-latest"},
      {"no-such-model", true, "Gemini-2.0-exp"},
      {"no-such-model", false, "gpt-4"},
  };
  const auto all = models;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modelId + (c.withFallbackModel ? " with fallback" : " without"));
    models = all;
    if (!c.withFallbackModel) models.pop_back();
    setString("modelId", c.modelId);
    auto state = openPage();
    EXPECT_EQ(state->selectedModel()->id, c.expected);
    settle();
    EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("selected_model_id", "")),
              c.expected);
  }
}

TEST_F(AIChatStateTest, SendStreamsSavesAndTitlesTheConversation) {
  auto state = openPage();
  state->chooseModel("gpt-4");
  sendAndFinish(*state, "What is the weather like");
  auto p = state->process();
  ASSERT_EQ(p->messages().size(), 2u);
  EXPECT_EQ(p->messages()[1]["content"], "Hello, world");
  auto id = *state->selectedNote()->id;
  auto row = runUntilDone(database.getConversation("Default", id));
  ASSERT_TRUE(row);
  EXPECT_EQ(nlohmann::json::parse(row->messages)[1]["content"], "Hello, world");
  EXPECT_EQ(state->selectedNote()->title, "What is the weather like");
  EXPECT_EQ(state->notes()[0].title, "What is the weather like");
}

TEST_F(AIChatStateTest, NothingIsSentForBlankTextOrAFolderOrWhileBusy) {
  auto state = openPage();
  runUntilDone(state->sendMessage("  \n "));
  EXPECT_TRUE(state->process()->messages().empty());
  AIStandinScript stalled;
  stalled.stallAfter = 1;
  standin.setScript("openai", stalled);
  state->chooseModel("gpt-4");
  runUntilDone(state->sendMessage("first"));
  ASSERT_TRUE(state->isBusy());
  runUntilDone(state->sendMessage("second"));
  EXPECT_EQ(state->process()->messages().size(), 2u);
  standin.releaseStalls();
  runLoopUntil([&] { return !state->isBusy(); });
}

TEST_F(AIChatStateTest, StopEndsTheStreamAndLogsTheClick) {
  AIStandinScript stalled;
  stalled.stallAfter = 2;
  standin.setScript("openai", stalled);
  auto state = openPage();
  state->chooseModel("gpt-4");
  runUntilDone(state->sendMessage("Hi"));
  runLoopUntil([&] { return state->process()->messages().size() == 2; });
  events.clear();
  state->clickOnSend(true, "");
  EXPECT_EQ(events, std::vector<std::string>{"clickSend"});
  EXPECT_FALSE(state->isBusy());
  standin.releaseStalls();
}

TEST_F(AIChatStateTest, AnswerFinishesAndIsSavedAfterThePageIsDisposed) {
  AIStandinScript stalled;
  stalled.stallAfter = 2;
  standin.setScript("openai", stalled);
  auto state = openPage();
  state->chooseModel("gpt-4");
  const auto noteId = *state->selectedNote()->id;
  runUntilDone(state->sendMessage("Keep going"));
  std::weak_ptr<ChatProcess> process = state->process();
  state.reset();  // leaving the page while the answer streams
  standin.releaseStalls();
  runLoopUntil([&] { return process.expired(); });
  settle();
  auto row = runUntilDone(database.getConversation("Default", noteId));
  ASSERT_TRUE(row);
  EXPECT_EQ(nlohmann::json::parse(row->messages)[1]["content"], "Hello, world");

  auto again = openPage();
  ASSERT_EQ(again->selectedNote()->id, noteId);
  ASSERT_EQ(again->process()->messages().size(), 2u);
  EXPECT_EQ(again->process()->messages()[1]["content"], "Hello, world");
}

TEST_F(AIChatStateTest, ConversationLeftWhileStreamingFinishesAndOpensSaved) {
  AIStandinScript stalled;
  stalled.stallAfter = 2;
  standin.setScript("openai", stalled);
  auto state = openPage();
  state->chooseModel("gpt-4");
  const Note first = *state->selectedNote();
  runUntilDone(state->sendMessage("Long answer"));
  runUntilDone(state->createNewNote());
  waitForConversation(*state);
  ASSERT_NE(state->selectedNote()->id, first.id);
  EXPECT_TRUE(state->hasProcess(*first.id)) << "a streaming process stays";
  standin.releaseStalls();
  runLoopUntil([&] { return !state->hasProcess(*first.id); });
  settle();
  runUntilDone(state->selectNote(first));
  waitForConversation(*state);
  ASSERT_EQ(state->process()->messages().size(), 2u);
  EXPECT_EQ(state->process()->messages()[1]["content"], "Hello, world");
}

TEST_F(AIChatStateTest, DisposalStopsTheSyncOnlyWhenThisPageStartedIt) {
  for (bool runningBefore : {false, true}) {
    SCOPED_TRACE(runningBefore);
    backgroundRunning = runningBefore;
    {
      auto state = openPage();
      EXPECT_TRUE(backgroundRunning);
    }
    EXPECT_EQ(backgroundRunning, runningBefore);
  }
}

TEST_F(AIChatStateTest, DisplayTitlesAreCutOnCodePoints) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  struct Case {
    std::string title, shown;
  } cases[] = {
      {std::string(50, 'a'), std::string(50, 'a')},
      {std::string(51, 'a'), std::string(47, 'a') + "..."},
      // The emoji would take units 47 and 48: it goes whole rather than halved.
      {std::string(46, 'a') + emoji + "bcdef", std::string(46, 'a') + "..."},
      {std::string(45, 'a') + emoji + "bcdef", std::string(45, 'a') + emoji + "..."},
      {std::string(24, 'a') + emoji + emoji + std::string(30, 'b'),
       std::string(24, 'a') + emoji + emoji + std::string(19, 'b') + "..."},
      {"\xC3\xA9" + std::string(49, 'x'), "\xC3\xA9" + std::string(49, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(AIChatPageState::displayTitle(c.title), c.shown) << c.title;
}

}  // namespace
}  // namespace corvelo
