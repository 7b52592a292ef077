#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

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

// A damaged file beside the user's notebook, sorting first and even remembered as the last
// notebook: the good notebook opens, the damaged one is named once and keeps its bytes.
TEST_F(AIChatStateTest, ADamagedNotebookIsNamedAndTheGoodOneOpens) {
  const auto folder = dir.path() / "support" / "corvelo" / "conversations";
  runUntilDone(database.initialize());
  std::filesystem::create_directories(folder);
  const std::string garbage(3000, 'g');
  std::ofstream(folder / "0junk.covdata", std::ios::binary) << garbage;
  setString("last_notebook_id", "0junk");
  auto state = openPage();
  ASSERT_EQ(state->notebooks().size(), 1u);
  EXPECT_EQ(state->notebooks()[0].id, "Default");
  ASSERT_TRUE(state->selectedNotebook());
  EXPECT_EQ(state->selectedNotebook()->id, "Default");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("0junk.covdata"), std::string::npos) << errors[0];
  EXPECT_EQ(errors[0].find("file is not a database"), std::string::npos)
      << "the reason in the user's words: " << errors[0];
  std::ifstream in(folder / "0junk.covdata", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
}

// A notebook folder that cannot be made is said in a sentence naming it, not the library's.
TEST_F(AIChatStateTest, ANotebookFolderThatCannotBeMadeIsNamed) {
  std::filesystem::create_directories(dir.path() / "support");
  std::ofstream(dir.path() / "support" / "corvelo") << "a file in the way";
  auto state = makeState();
  state->setUp();
  runLoopUntil([&] { return state->setUpDone(); });
  ASSERT_EQ(errors.size(), 1u);
  const std::string firstLine = errors[0].substr(0, errors[0].find('\n'));
  EXPECT_NE(firstLine.find((dir.path() / "support" / "corvelo").string()), std::string::npos)
      << errors[0];
  EXPECT_EQ(errors[0].find("filesystem error"), std::string::npos) << errors[0];
}

// Offline at the first start: the page is usable at once with the user's own models, tells
// why the app's list is missing and when it is tried again, and takes the list when it comes.
TEST_F(AIChatStateTest, WithoutTheModelListThePageIsUsableAndTellsWhy) {
  using Failure = BackgroundService::HostFailure;
  backgroundReady = false;
  const auto own = models;
  models.resize(1);
  auto state = makeState();
  state->setUp();
  runLoopUntil([&] { return state->setUpDone(); });
  EXPECT_FALSE(state->isLoading());
  EXPECT_EQ(state->models()->size(), 1u);
  EXPECT_TRUE(notices.empty()) << "no failure known yet";

  modelListProblem = BackgroundService::ModelListProblem{
      {{"cfg.example", Failure::Reason::unreachable}, {"backup.example", Failure::Reason::status, 503}},
      steadyNow() + std::chrono::seconds(10)};
  time.advance(std::chrono::seconds(1));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices.back(),
            "The model list could not be fetched from cfg.example: cannot be reached, "
            "backup.example: answered with status 503; tried again in 9 s.");
  time.advance(std::chrono::seconds(9));
  EXPECT_EQ(notices.back(),
            "The model list could not be fetched from cfg.example: cannot be reached, "
            "backup.example: answered with status 503; trying again now.");

  models = own;
  backgroundReady = true;
  time.advance(std::chrono::seconds(1));
  runLoopUntil([&] { return state->models()->size() == own.size(); });
  EXPECT_EQ(notices.back(), "");
  EXPECT_TRUE(errors.empty());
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
    EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("selected_model_id", "")), c.expected);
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

TEST_F(AIChatStateTest, EveryProviderTypeStreamsIntoTheConversationAsItArrives) {
  const std::string base = standin.baseUrl();
  struct Case {
    AIModel model;
    std::string provider;
    int throughFirstText;  // events up to the first piece of text
  } cases[] = {
      {model("o", ModelType::openai, base + "/openai/v1", "sk"), "openai", 2},
      {model("d", ModelType::deepseek, base + "/openai/v1", "sk"), "openai", 2},
      {model("r", ModelType::openrouter, base + "/openai/v1", "sk"), "openai", 2},
      {model("c", ModelType::claude, base + "/anthropic", "sk"), "anthropic", 2},
      {model("g", ModelType::gemini, base + "/gemini", "gk"), "gemini", 1},
      {model("q", ModelType::qwen, base + "/dashscope", "sk"), "dashscope", 2},
      {model("w", ModelType::cloudflare, base + "/workers", "sk"), "workers", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model.id);
    AIStandinScript stalled;
    stalled.stallAfter = c.throughFirstText;
    standin.setScript(c.provider, stalled);
    useOnlyModel(c.model);
    auto state = openPage();
    runUntilDone(state->createNewNote());  // each case its own conversation
    waitForConversation(*state);
    ASSERT_EQ(state->selectedModel()->id, c.model.id);
    const int before = refreshes;
    runUntilDone(state->sendMessage("Stream please"));
    auto p = state->process();
    // The first piece is on screen while the rest has not been sent yet.
    runLoopUntil(
        [&] { return p->messages().size() == 2 && p->messages()[1]["content"] == "Hello"; });
    EXPECT_TRUE(state->isBusy());
    EXPECT_GT(refreshes, before);
    standin.releaseStalls();
    runLoopUntil([&] { return !p->isProcessing(); });
    settle();
    EXPECT_EQ(p->messages()[1]["content"], "Hello, world");
    EXPECT_EQ(storedAnswer(*state->selectedNote()->id), "Hello, world");
    EXPECT_EQ(state->selectedNote()->title, "Stream please");
  }
}

TEST_F(AIChatStateTest, StopKeepsWhatArrivedAndSavesIt) {
  struct Case {
    int stallAfter;  // events before the answer stalls
    size_t messagesLeft;
    std::string stored;
  } cases[] = {
      {2, 2, "Hello"},     // a piece arrived: it stays, and is saved
      {1, 0, "<no row>"},  // nothing arrived: the question goes with the empty answer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stallAfter);
    AIStandinScript stalled;
    stalled.stallAfter = c.stallAfter;
    standin.setScript("openai", stalled);
    auto state = openPage();
    runUntilDone(state->createNewNote());
    waitForConversation(*state);
    state->chooseModel("gpt-4");
    const auto noteId = *state->selectedNote()->id;
    runUntilDone(state->sendMessage("Hi"));
    auto p = state->process();
    if (c.messagesLeft > 0)
      runLoopUntil(
          [&] { return p->messages().size() == 2 && p->messages()[1]["content"] == "Hello"; });
    events.clear();
    state->clickOnSend(true, "");
    EXPECT_EQ(events, std::vector<std::string>{"clickSend"});
    EXPECT_FALSE(state->isBusy());
    standin.releaseStalls();
    settle();
    time.advance(std::chrono::seconds(1));
    settle();
    EXPECT_EQ(p->messages().size(), c.messagesLeft);
    if (c.messagesLeft == 2) {
      EXPECT_EQ(p->messages()[1]["content"], "Hello");
    }
    auto row = runUntilDone(database.getConversation("Default", noteId));
    if (c.stored == "<no row>") {
      EXPECT_TRUE(!row || nlohmann::json::parse(row->messages).empty());
    } else {
      EXPECT_EQ(storedAnswer(noteId), c.stored);
    }
  }
}

TEST_F(AIChatStateTest, AnswerFinishesAndIsSavedAfterThePageIsDisposed) {
  auto state = pageStreaming("Keep going");
  const auto noteId = *state->selectedNote()->id;
  std::weak_ptr<Conversation> process = state->process();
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
  auto state = pageStreaming("Long answer");
  const Note first = *state->selectedNote();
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

TEST_F(AIChatStateTest, APageOpenedAgainWhileTheAnswerStreamsTakesItOver) {
  auto state = pageStreaming("Keep going");
  const auto noteId = *state->selectedNote()->id;
  state.reset();  // left while streaming, and back before the answer ended

  auto again = openPage();
  ASSERT_EQ(again->selectedNote()->id, noteId);
  auto p = again->process();
  EXPECT_TRUE(p->isProcessing()) << "the running answer, not a half-saved copy";
  EXPECT_EQ(p->messages()[1]["content"], "Hello");
  const int before = refreshes;
  standin.releaseStalls();
  runLoopUntil([&] { return !p->isProcessing(); });
  settle();
  EXPECT_GT(refreshes, before) << "its reports reach the new page";
  EXPECT_EQ(p->messages()[1]["content"], "Hello, world");
  EXPECT_EQ(storedAnswer(noteId), "Hello, world");
  EXPECT_EQ(again->selectedNote()->title, "Keep going");
}

TEST_F(AIChatStateTest, DisposalStopsTheSyncOnlyWhenTheChatPagesStartedIt) {
  struct Case {
    bool runningBefore;
    bool overlapping;  // a second chat page opens before the first one goes
  } cases[] = {{false, false}, {true, false}, {false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.runningBefore << c.overlapping);
    backgroundRunning = c.runningBefore;
    auto first = openPage();
    EXPECT_TRUE(backgroundRunning);
    std::unique_ptr<AIChatPageState> second;
    if (c.overlapping) second = openPage();
    first.reset();
    EXPECT_EQ(backgroundRunning, c.overlapping || c.runningBefore) << "no user left";
    second.reset();
    EXPECT_EQ(backgroundRunning, c.runningBefore);
  }
}

TEST_F(AIChatStateTest, TheAnsweringModelComesBackAndAModelsChangeResetsTheChoice) {
  AIStandinScript slow;
  slow.texts = {"a", "b", "c"};
  slow.stallAfter = 1;
  standin.setScript("openai", slow);
  setString("modelId", "chatgpt-4o-latest");
  auto state = openPage();
  runUntilDone(state->sendMessage("Hi"));
  runLoopUntil([&] { return state->process()->messages().size() == 2; });
  state->chooseModel("gpt-4");
  EXPECT_EQ(state->selectedModel()->id, "gpt-4");
  standin.releaseStalls();
  runLoopUntil([&] { return !state->isBusy(); });
  EXPECT_EQ(state->selectedModel()->id, "chatgpt-4o-latest") << "the model that answered";

  // The settings change the enabled models: the list reloads and the start model is chosen.
  state->chooseModel("gpt-4");
  AIModel added = models.front();
  added.id = "added-model";
  models.push_back(added);
  AIModel::notifyModelsChanged();
  runLoopUntil([&] { return state->models()->size() == models.size(); });
  settle();
  EXPECT_EQ(state->selectedModel()->id, "chatgpt-4o-latest");
}

// A first exchange the app's death cut short is titled at the next opening, as an ended one.
TEST_F(AIChatStateTest, AFirstExchangeCutShortByAKillTitlesTheConversationWhenOpened) {
  runUntilDone(database.initialize());  // the notebook Default with its first conversation
  const auto first = runUntilDone(database.getNotes("Default", "0", "updated_at DESC"));
  ASSERT_EQ(first.size(), 1u);
  runUntilDone(database.updateNoteTitle("Default", *first[0].id, "New Chat"));
  nlohmann::json left = nlohmann::json::array({{{"role", "user"},
                                                {"content", "Why is the sky blue?"},
                                                {Conversation::kAnswerPending, true}}});
  runUntilDone(database.saveConversation("Default", *first[0].id, "gpt-4", left.dump()));
  auto state = openPage();
  settle();
  ASSERT_EQ(state->process()->messages().size(), 2u);
  EXPECT_EQ(state->process()->messages()[1]["content"], tr(Conversation::kNoAnswerKey));
  EXPECT_EQ(state->selectedNote()->title, "Why is the sky blue?");
  EXPECT_EQ(runUntilDone(database.getNote("Default", *first[0].id)).title, "Why is the sky blue?");
}

// A conversation the store cannot take is named in a notice, once; its exchange stays shown.
TEST_F(AIChatStateTest, AConversationThatCannotBeSavedIsNamedInANotice) {
  auto state = openPage();
  const std::string title = state->selectedNote()->title;
  failConversationWrites(true);
  sendAndFinish(*state, "Hi");
  ASSERT_EQ(errors.size(), 1u);
  // Named as the tree shows it when the notice comes: the first exchange titles it "Hi", and
  // the notice may come from the question's save or, when that was overtaken, the answer's.
  EXPECT_TRUE(errors[0].find("“" + title + "”") != std::string::npos ||
              errors[0].find("“Hi”") != std::string::npos)
      << errors[0];
  EXPECT_NE(errors[0].find("full"), std::string::npos) << errors[0];
  EXPECT_EQ(state->process()->messages().size(), 2u);
  EXPECT_TRUE(state->process()->hasUnsavedChanges());
}

// A conversation opened again while its last save is still on its way is the one the page
// left, not a second copy read from the store: when that save fails, the copy would bring back
// what was deleted, and the first one's retry would later write over what the copy saved.
TEST_F(AIChatStateTest, AConversationOpenedAgainWhileItSavesIsTheOneLeft) {
  auto state = openPage();
  sendAndFinish(*state, "Hi");
  const Note chat = *state->selectedNote();
  const Note other = runUntilDone(database.getNote("Default", storeNode("Other", "0", false)));
  failConversationWrites(true);
  state->deleteMessagePair(0);  // its save is on its way
  spawn(state->selectNote(other));
  spawn(state->selectNote(chat));
  waitForConversation(*state);
  settle();
  ASSERT_TRUE(state->process());
  EXPECT_TRUE(state->process()->messages().empty()) << "the deletion stays shown";
  EXPECT_TRUE(state->process()->hasUnsavedChanges());

  failConversationWrites(false);
  sendAndFinish(*state, "Again");
  time.advance(Conversation::kSaveRetryInterval * 2);
  settle();
  auto stored =
      nlohmann::json::parse(runUntilDone(database.getConversation("Default", *chat.id))->messages);
  ASSERT_EQ(stored.size(), 2u) << stored.dump();
  EXPECT_EQ(stored[0]["content"], "Again");
}

// A conversation deleted while the store would not take its last exchange is gone for good:
// no retry writes it after the deletion, and the app's end keeps nothing of it aside for the
// next start to bring back.
TEST_F(AIChatStateTest, ADeletedConversationWhoseSaveFailedIsNeverBroughtBack) {
  auto state = openPage();
  const Note doomed = *state->selectedNote();
  failConversationWrites(true);
  sendAndFinish(*state, "Doomed question");
  auto process = state->process();
  ASSERT_TRUE(process->hasUnsavedChanges());
  // Left for another one, it keeps trying on its own; then it is deleted from the tree.
  runUntilDone(
      state->selectNote(runUntilDone(database.getNote("Default", storeNode("Other", "0", false)))));
  waitForConversation(*state);
  runUntilDone(state->deleteNote(doomed));
  settle();

  runUntilDone(process->endForClose());  // as the app's end has every running answer end
  const auto aside = dir.path() / "support" / "corvelo" / "unsaved_conversations";
  EXPECT_TRUE(!std::filesystem::exists(aside) || std::filesystem::is_empty(aside))
      << "nothing kept aside at the end";
  failConversationWrites(false);
  time.advance(Conversation::kSaveRetryInterval * 2);
  settle();
  EXPECT_FALSE(runUntilDone(database.getConversation("Default", *doomed.id)))
      << "no retry wrote it after its deletion";
  runUntilDone(database.initialize());  // the next start, which puts back what was kept
  for (const auto& note : children("0")) EXPECT_NE(note.title, "Doomed question");
}

TEST_F(AIChatStateTest, TimeLabelsFollowWholeDays) {
  std::tm at{};
  at.tm_year = 2026 - 1900;
  at.tm_mon = 11;
  at.tm_mday = 16;  // a Wednesday
  at.tm_hour = 9;
  at.tm_min = 5;
  at.tm_isdst = -1;
  const int64_t time = static_cast<int64_t>(std::mktime(&at)) * 1000;
  const int64_t hour = 3600000, day = 24 * hour;
  struct Case {
    int64_t later;
    std::string label;
  } cases[] = {
      {5 * hour, "Today 09:05"},     {day - 1, "Today 09:05"}, {day + hour, "Yesterday 09:05"},
      {2 * day + hour, "Wed 09:05"}, {3 * day, "2026-12-16"},  {40 * day, "2026-12-16"},
      {-day - hour, "Wed 09:05"},  // more than a day ahead
  };
  for (const auto& c : cases)
    EXPECT_EQ(AIChatPageState::formatDateTime(time, time + c.later), c.label) << c.later;
}

TEST_F(AIChatStateTest, AQuestionOfSeveralLinesTitlesOnOneLine) {
  auto state = openPage();
  state->chooseModel("gpt-4");
  sendAndFinish(*state, "First line\nsecond line\r\nthird\rfourth");
  EXPECT_EQ(state->selectedNote()->title, "First line second line third fourth");
  EXPECT_EQ(runUntilDone(database.getNote("Default", *state->selectedNote()->id)).title,
            "First line second line third fourth");
  // A title stored with line breaks by an older version is shown on one line too.
  EXPECT_EQ(AIChatPageState::displayTitle("a\nb"), "a b");
}

TEST_F(AIChatStateTest, AnAnswerThatStopsKeepsWhatArrivedWithTheTimeLimitNotice) {
  auto state = pageStreaming("Hi");
  auto p = state->process();
  // The stand-in holds the rest: after the idle limit the answer ends.
  runLoopUntil([&] { return !p->isProcessing(); });
  standin.releaseStalls();
  settle();
  const std::string content = p->messages()[1]["content"];
  EXPECT_TRUE(content.starts_with("Hello\n\n")) << content;
  EXPECT_NE(content.find("60 s"), std::string::npos) << content;
  EXPECT_EQ(content.find("@seconds"), std::string::npos) << content;
  EXPECT_EQ(p->messages()[1]["error"], true);
  EXPECT_EQ(storedAnswer(*state->selectedNote()->id), content);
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
