#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include <nlohmann/json.hpp>

#include "ai_service_fixture.h"
#include "fixtures/small_disk.h"
#include "lib/core/async/glib_scheduler.h"
#include "lib/core/start_notices.h"
#include "lib/services/conversation.h"
#include "lib/services/database/date_time.h"
#include "lib/services/database/document_tables.h"
#include "lib/services/database_service.h"
#include "lib/services/exit_losses.h"
#include "lib/services/unsettled_conversations.h"
#include "lib/services/shell/app_lifecycle.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

using nlohmann::json;
using testing::AIServiceTestBase;
using testing::AIStandinScript;

struct Notice {
  bool finished;
  std::string modelId;
  bool operator==(const Notice&) const = default;
};

class ConversationTest : public AIServiceTestBase {
 protected:
  ConversationTest() : database(sameFolder()) { runUntilDone(database.initialize()); }
  // A conversation still tracked past its test is bound to that test's store: the next test's
  // end would save through it.
  void TearDown() override {
    EXPECT_EQ(UnsettledConversations::shared().tracked(), 0u)
        << "a conversation of this test outlives it";
  }

  std::shared_ptr<Conversation> open(const std::string& noteId, bool waitForLoad = true) {
    Conversation::Dependencies deps;
    deps.database = &database;
    deps.makeAIService = [this] { return std::make_unique<AllAIService>(environment()); };
    auto process = Conversation::create(
        noteId, kNotebook,
        [this, noteId](const std::string& id, bool finished, const std::string& modelId) {
          EXPECT_EQ(id, noteId);
          notices[id].push_back({finished, modelId});
        },
        deps);
    if (waitForLoad) runLoopUntil([&] { return process->loaded(); });
    return process;
  }

  void sendAndWait(const std::shared_ptr<Conversation>& process, const std::string& text,
                   const AIModel& model) {
    runUntilDone(process->sendMessage(text, model));
    runLoopUntil([&] { return !process->isProcessing(); });
    settle();
  }

  // Lets unawaited saves reach the store.
  void settle() { runUntilDone(database.getNotebooks()); }

  json stored(const std::string& noteId) {
    auto row = runUntilDone(database.getConversation(kNotebook, noteId));
    return row ? json::parse(row->messages) : json();
  }

  void store(const std::string& noteId, const json& messages, const std::string& modelId = "m") {
    runUntilDone(database.saveConversation(kNotebook, noteId, modelId, messages.dump()));
  }

  AIModel relayModel() { return AIModel::builtInModels()[7]; }  // ChatGPT-4 through the relay

  // Writes one column of a stored conversation as the test gives it, behind the store's back.
  void setColumn(const std::string& noteId, const std::string& column, database::SqlArg value) {
    runUntilDone(database.closeCurrentDatabase());
    database::SqliteConnection db(notebookFolder() / (std::string(kNotebook) + ".covdata"));
    db.execute("UPDATE conversations SET " + column + " = ? WHERE titleitem_id = ?",
               {std::move(value), noteId});
  }
  database::DbRow storedRow(const std::string& noteId) {
    runUntilDone(database.closeCurrentDatabase());
    database::SqliteConnection db(notebookFolder() / (std::string(kNotebook) + ".covdata"));
    return *db.queryOne("SELECT * FROM conversations WHERE titleitem_id = ?", {noteId});
  }
  // Makes every write of a conversation fail as on a full disk, or go through again.
  void failConversationWrites(bool fail) {
    runUntilDone(database.closeCurrentDatabase());
    database::SqliteConnection db(notebookFolder() / (std::string(kNotebook) + ".covdata"));
    db.exec(fail ? "CREATE TRIGGER disk_full_u BEFORE UPDATE ON conversations BEGIN "
                   "SELECT RAISE(ABORT, 'database or disk is full'); END;"
                   "CREATE TRIGGER disk_full_i BEFORE INSERT ON conversations BEGIN "
                   "SELECT RAISE(ABORT, 'database or disk is full'); END;"
                 : "DROP TRIGGER disk_full_u; DROP TRIGGER disk_full_i;");
  }
  std::filesystem::path notebookFolder() const {
    return dir.path() / "support" / "corvelo" / "conversations";
  }
  std::filesystem::path asideFolder() const {
    return dir.path() / "support" / "corvelo" / "recovered_conversations";
  }
  std::vector<std::string> asideTexts() const {
    std::vector<std::string> texts;
    if (!std::filesystem::exists(asideFolder())) return texts;
    for (const auto& entry : std::filesystem::directory_iterator(asideFolder())) {
      std::ifstream in(entry.path(), std::ios::binary);
      texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return texts;
  }

  // The files that keep conversations the store did not take at an end.
  std::vector<std::filesystem::path> keptFiles() const {
    std::vector<std::filesystem::path> files;
    const auto where = dir.path() / "support" / "corvelo" / "unsaved_conversations";
    if (std::filesystem::exists(where))
      for (const auto& entry : std::filesystem::directory_iterator(where))
        files.push_back(entry.path());
    return files;
  }
  std::string makeNote(const std::string& title) {
    Note note;
    note.title = title;
    note.content = "";
    note.parentId = "0";
    note.createdAt = note.updatedAt = database::DateTime::now();
    return runUntilDone(database.insertNote(kNotebook, note));
  }
  DatabaseEnvironment sameFolder() { return folderAt(dir.path() / "support"); }
  DatabaseEnvironment folderAt(std::filesystem::path support) {
    return DatabaseEnvironment{
        [support]() -> Task<std::string> { co_return support.string(); },
        [](std::string key, std::string value) {
          return AppSetting::setUserStringConfig(std::move(key), std::move(value));
        }};
  }

  static constexpr const char* kNotebook = "Default";
  DatabaseService database;
  std::map<std::string, std::vector<Notice>> notices;
};

TEST_F(ConversationTest, NewConversationTakesTheModelFromTheSettings) {
  auto fresh = open("n1");
  EXPECT_TRUE(fresh->messages().empty());
  EXPECT_EQ(fresh->modelId(), "Gemini-2.0-exp");
  EXPECT_EQ(notices["n1"], (std::vector<Notice>{{false, "Gemini-2.0-exp"}}));
  setString("defaultModelId", "DeepSeek");
  EXPECT_EQ(open("n2")->modelId(), "DeepSeek");
  setString("modelId", "gpt-4");
  EXPECT_EQ(open("n3")->modelId(), "gpt-4");
}

// A loaded conversation keeps all that is stored of each message (an answer's model, its time,
// its error), and the next save writes it back; role and content read as texts, and an element
// that is no object as a message with neither.
TEST_F(ConversationTest, LoadKeepsWhatIsStoredAndSavesItBack) {
  const json answer = {{"role", "assistant"}, {"content", "yo"},          {"timestamp", 7},
                       {"model", "gpt-4"},    {"modelName", "ChatGPT-4"}, {"error", true}};
  store("n",
        json::array({{{"role", "user"}, {"content", "hi"}, {"timestamp", 5}},
                     42,
                     answer,
                     {{"content", 12}, {"note", {{"kept", "as stored"}}}}}),
        "DeepSeek");
  auto process = open("n");
  EXPECT_EQ(process->modelId(), "DeepSeek");
  EXPECT_TRUE(process->updatedAt().has_value());
  const json loaded =
      json::array({{{"role", "user"}, {"content", "hi"}, {"timestamp", 5}},
                   {{"role", ""}, {"content", ""}},
                   answer,
                   {{"role", ""}, {"content", "12"}, {"note", {{"kept", "as stored"}}}}});
  EXPECT_EQ(json(process->messages()), loaded);
  runUntilDone(process->deleteMessage(1));  // the element that was no object
  json saved = loaded;
  saved.erase(1);
  EXPECT_EQ(stored("n"), saved);
}

// Another program may store a value nested far deeper than a copy or an encoding can take:
// the conversation opens without it, keeps each message's role and content, answers and saves.
TEST_F(ConversationTest, AValueNestedDeepInAStoredMessageIsLeftOutAndTheRestGoesOn) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string text = R"([{"role":"user","content":"hi","theirs":)" + deep + R"(},)" + deep +
                           R"(,{"role":"assistant","content":"yo","k":1},)" +
                           R"({"role":"user","content":)" + deep + "}]";
  runUntilDone(database.saveConversation(kNotebook, "n", "m", text));
  auto process = open("n");
  const json loaded = json::array({{{"role", "user"}, {"content", "hi"}},
                                   {{"role", ""}, {"content", ""}},
                                   {{"role", "assistant"}, {"content", "yo"}, {"k", 1}},
                                   {{"role", "user"}, {"content", ""}}});
  EXPECT_EQ(json(process->messages()), loaded);
  // The store's own reads of the row (its search text) take it too.
  EXPECT_TRUE(runUntilDone(database.searchNotes(kNotebook, "nothing like it")).empty());
  sendAndWait(process, "Again", relayModel());
  const json saved = stored("n");
  ASSERT_EQ(saved.size(), 6u) << saved.dump();
  EXPECT_EQ(saved[2], loaded[2]);
  EXPECT_EQ(saved[4]["content"], "Again");
}

// Another program may store the messages as a blob of JSON text: the conversation opens as
// what the bytes hold, and what is typed there is saved.
TEST_F(ConversationTest, MessagesStoredAsABlobOpenAndTakeWhatIsTyped) {
  store("n", json::array({{{"role", "user"}, {"content", "hi"}}}));
  runUntilDone(database.closeCurrentDatabase());
  {
    database::SqliteConnection db(notebookFolder() / (std::string(kNotebook) + ".covdata"));
    db.exec("UPDATE conversations SET messages = CAST(messages AS BLOB)");
    ASSERT_EQ(db.queryOne("SELECT typeof(messages) AS kind FROM conversations")->at("kind"),
              "blob");
  }
  auto process = open("n");
  EXPECT_EQ(json(process->messages()), json::parse(R"([{"role":"user","content":"hi"}])"));
  sendAndWait(process, "Again", relayModel());
  const json saved = stored("n");
  ASSERT_EQ(saved.size(), 3u) << saved.dump();
  EXPECT_EQ(saved[1]["content"], "Again");
}

TEST_F(ConversationTest, AStoredTimeThatDoesNotParseCostsTheTimeOnly) {
  store("n", json::array({{{"role", "user"}, {"content", "hi"}}}));
  setColumn("n", "updated_at", std::string("yesterday-ish"));
  auto process = open("n");
  EXPECT_EQ(json(process->messages()), json::parse(R"([{"role":"user","content":"hi"}])"));
  EXPECT_FALSE(process->updatedAt().has_value());
  runUntilDone(process->deleteMessage(5));  // out of range: nothing changes, nothing is lost
  EXPECT_EQ(stored("n").size(), 1u);
}

// Stored messages that do not read as a list are copied aside before anything may write over
// the row; the user is told, and the conversation goes on saving.
TEST_F(ConversationTest, UnreadableStoredMessagesAreKeptAsideBeforeTheNextSave) {
  const std::string bodies[] = {R"({"role":"user"})", "not JSON [", std::string("\xff\xfe", 2)};
  for (const auto& body : bodies) {
    std::filesystem::remove_all(asideFolder());
    store("n", json::array());
    setColumn("n", "messages", body);
    auto process = open("n");
    ASSERT_EQ(process->messages().size(), 1u) << body;
    EXPECT_EQ(process->messages()[0]["role"], "system");
    EXPECT_EQ(process->messages()[0]["content"], Conversation::kHistorySetAsideKey);
    EXPECT_EQ(process->messages()[0]["error"], true);
    EXPECT_EQ(asideTexts(), std::vector<std::string>{body});
    runUntilDone(process->clearMessages());
    EXPECT_EQ(stored("n"), json::array()) << body;
    EXPECT_EQ(asideTexts(), std::vector<std::string>{body}) << "the copy outlives the save";
  }
}

TEST_F(ConversationTest, WithoutACopyTheStoredRowIsNeverWrittenOver) {
  std::filesystem::create_directories(asideFolder().parent_path());
  std::ofstream(asideFolder()) << "a file where the folder would go";
  store("n", json::array());
  setColumn("n", "messages", std::string("not JSON ["));
  // And a row that does not read at all: its model id is no text but bytes.
  store("m", json::array({{{"role", "user"}, {"content", "kept"}}}));
  runUntilDone(database.closeCurrentDatabase());
  database::SqliteConnection(notebookFolder() / (std::string(kNotebook) + ".covdata"))
      .exec("UPDATE conversations SET model_id = X'00FF' WHERE titleitem_id = 'm'");
  for (const char* noteId : {"n", "m"}) {
    const database::DbRow before = storedRow(noteId);
    auto process = open(noteId);
    ASSERT_EQ(process->messages().size(), 1u) << noteId;
    EXPECT_EQ(process->messages()[0]["content"], Conversation::kHistoryUnreadableKey);
    runUntilDone(process->clearMessages());
    runUntilDone(process->deleteMessage(0));
    EXPECT_EQ(storedRow(noteId), before) << noteId;
  }
}

TEST_F(ConversationTest, StreamedAnswerIsReportedInOrderAndSaved) {
  auto process = open("n");
  notices.clear();
  sendAndWait(process, "Hi", relayModel());
  const auto& m = process->messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0]["role"], "user");
  EXPECT_EQ(m[0]["content"], "Hi");
  EXPECT_EQ(m[1]["content"], "Hello, world");
  EXPECT_EQ(m[1]["model"], "gpt-4");
  EXPECT_EQ(m[1]["modelName"], "ChatGPT-4");
  EXPECT_FALSE(m[1].contains("error"));
  EXPECT_EQ(
      notices["n"],
      (std::vector<Notice>{{false, "gpt-4"}, {false, "gpt-4"}, {false, "gpt-4"}, {true, "gpt-4"}}));
  json saved = stored("n");
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1]["content"], "Hello, world");
  EXPECT_EQ(saved[1]["modelName"], "ChatGPT-4");
  EXPECT_TRUE(saved[0]["timestamp"].is_number_integer());
  EXPECT_EQ(runUntilDone(database.getConversation(kNotebook, "n"))->modelId, "gpt-4");
}

// A connection that drops mid-answer keeps what had arrived, above the notice of the failure.
TEST_F(ConversationTest, AFailedAnswerKeepsTheStreamedTextAboveTheNotice) {
  AIStandinScript dropped;
  dropped.texts = {"a", "b", "c"};
  dropped.dropAfter = 3;  // the keep-alive comment and two chunks, then the cut
  standin.setScript("openai", dropped);
  auto process = open("n");
  notices.clear();
  sendAndWait(process, "Hi", relayModel());
  const auto& answer = process->messages().at(1);
  const std::string kept = std::string("ab\n\n") + Conversation::kAnswerFailed;
  EXPECT_EQ(answer["content"], kept);
  EXPECT_EQ(answer["error"], true);
  int finished = 0;
  for (const auto& n : notices["n"]) finished += n.finished;
  EXPECT_EQ(finished, 2) << "the error and the end both report";
  EXPECT_EQ(stored("n")[1]["content"], kept);

  standin.setScript("openai", AIStandinScript{});
  standin.setRelayToken("not-today");
  sendAndWait(process, "Again", relayModel());
  EXPECT_EQ(process->messages().at(3)["content"], tr(Conversation::kRefusalKey));
}

TEST_F(ConversationTest, FailedSetUpAddsANoteAndSavesIt) {
  accountId = " ";
  auto process = open("n");
  notices.clear();
  sendAndWait(process, "Hi", AIModel::builtInModels()[0]);
  const auto& m = process->messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[1]["content"], "") << "the empty answer stays";
  EXPECT_EQ(m[2]["role"], "system");
  EXPECT_EQ(m[2]["content"], "Error: Exception: Account ID cannot be empty");
  EXPECT_EQ(m[2]["error"], true);
  EXPECT_FALSE(process->isProcessing());
  EXPECT_EQ(notices["n"], (std::vector<Notice>{{true, "LLAMA 3.3 70B"}, {false, "LLAMA 3.3 70B"}}));
  // Stored as shown, the question no longer waiting for an answer: the next load finds an
  // exchange that ended.
  json saved = stored("n");
  ASSERT_EQ(saved.size(), 3u) << saved.dump();
  EXPECT_EQ(saved[0]["content"], "Hi");
  EXPECT_FALSE(saved[0].contains(Conversation::kAnswerPending));
  EXPECT_EQ(saved[2]["content"], "Error: Exception: Account ID cannot be empty");
}

// The question is stored as it is sent, before any answer; what arrives is stored while the
// answer still streams, within one save interval, and all of it once the answer ends.
TEST_F(ConversationTest, TheQuestionIsStoredWhenSentAndTheAnswerWhileItStreams) {
  AIStandinScript stalled;
  stalled.stallAfter = 2;  // the keep-alive comment and "Hello", then nothing until released
  standin.setScript("openai", stalled);
  auto process = open("n");
  runUntilDone(process->sendMessage("Hi", relayModel()));
  settle();
  json saved = stored("n");
  ASSERT_EQ(saved.size(), 1u) << "no empty answer is stored: " << saved.dump();
  EXPECT_EQ(saved[0]["role"], "user");
  EXPECT_EQ(saved[0]["content"], "Hi");
  EXPECT_EQ(saved[0][Conversation::kAnswerPending], true) << "stored as waiting for its answer";
  runLoopUntil([&] { return process->messages().back()["content"] == "Hello"; });
  time.advance(Conversation::kStreamSaveInterval);
  settle();
  saved = stored("n");
  ASSERT_EQ(saved.size(), 2u) << saved.dump();
  EXPECT_EQ(saved[1]["content"], "Hello");
  EXPECT_TRUE(process->isProcessing());
  EXPECT_EQ(saved[0][Conversation::kAnswerPending], true);
  standin.releaseStalls();
  runLoopUntil([&] { return !process->isProcessing(); });
  settle();
  EXPECT_EQ(stored("n")[1]["content"], "Hello, world");
  EXPECT_FALSE(stored("n")[0].contains(Conversation::kAnswerPending));
}

// A save writes the list as it was when the save was asked for: an answer that grows while the
// save waits for the store is written whole by the save after it, not by that one.
TEST_F(ConversationTest, ASaveWritesTheListAsItWasWhenAskedFor) {
  AIStandinScript stalled;
  stalled.texts = {"Hello", ", world", " and more"};
  stalled.stallAfter = 2;  // the keep-alive comment and "Hello", then nothing until released
  standin.setScript("openai", stalled);
  auto process = open("n");
  runUntilDone(process->sendMessage("Hi", relayModel()));
  runLoopUntil([&] { return process->messages().back()["content"] == "Hello"; });
  settle();
  // The store's thread held by two jobs in turn: the stream's save waits behind the first,
  // and what it wrote is read while the second holds the end's save back.
  std::promise<void> releaseFirst, releaseSecond;
  std::shared_future<void> first = releaseFirst.get_future().share();
  std::shared_future<void> second = releaseSecond.get_future().share();
  std::atomic<bool> secondRuns = false;
  auto hold = [&](std::shared_future<void> until, std::atomic<bool>* runs) {
    return database.onFirstNotebook<void>([until, runs](database::DocumentTables&) {
      if (runs) *runs = true;
      until.wait();
    });
  };
  Task<void> firstHold = hold(first, nullptr);
  time.advance(Conversation::kStreamSaveInterval);  // the stream's save, asked for now
  Task<void> secondHold = hold(second, &secondRuns);
  standin.releaseStalls();
  runLoopUntil([&] { return !process->isProcessing(); });
  ASSERT_EQ(process->messages().back()["content"], "Hello, world and more");
  releaseFirst.set_value();
  runLoopUntil([&] { return secondRuns.load(); });
  {
    database::SqliteConnection db(notebookFolder() / (std::string(kNotebook) + ".covdata"));
    auto row = db.queryOne("SELECT messages FROM conversations WHERE titleitem_id = ?", {"n"});
    ASSERT_TRUE(row);
    const json saved = json::parse((*row)["messages"].get<std::string>());
    ASSERT_EQ(saved.size(), 2u) << saved.dump();
    EXPECT_EQ(saved[1]["content"], "Hello") << "the answer as it was when the save was asked for";
    EXPECT_EQ(saved[0][Conversation::kAnswerPending], true);
  }
  releaseSecond.set_value();
  runUntilDone(std::move(firstHold));
  runUntilDone(std::move(secondHold));
  settle();
  EXPECT_EQ(stored("n")[1]["content"], "Hello, world and more");
  EXPECT_FALSE(stored("n")[0].contains(Conversation::kAnswerPending));
}

// What a kill left: the question still waiting, with what had arrived of its answer (as
// saved while it streamed) or nothing. The next load ends the exchange as an ended one is,
// reports it finished and saves it so.
TEST_F(ConversationTest, AnExchangeCutShortByAKillIsMarkedAtTheNextLoad) {
  const std::string cut = tr(Conversation::kCutShortKey);
  const std::string none = tr(Conversation::kNoAnswerKey);
  const json pending = {{"role", "user"}, {"content", "Q"}, {Conversation::kAnswerPending, true}};
  const json earlier = {{"role", "user"}, {"content", "Q0"}};
  const json earlierAnswer = {{"role", "assistant"}, {"content", "A0"}};
  struct Case {
    const char* noteId;
    json stored;
    std::vector<std::string> loaded;
  };
  const Case cases[] = {
      {"partial",
       json::array({pending, {{"role", "assistant"}, {"content", "Hel"}}}),
       {"Q", "Hel\n\n" + cut}},
      {"nothing arrived", json::array({pending}), {"Q", none}},
      {"later exchange", json::array({earlier, earlierAnswer, pending}), {"Q0", "A0", "Q", none}},
      // An old version went on after it without clearing the mark: said where it stands.
      {"followed", json::array({pending, earlier, earlierAnswer}), {"Q", none, "Q0", "A0"}},
  };
  for (const auto& c : cases) {
    store(c.noteId, c.stored);
    auto process = open(c.noteId);
    settle();
    std::vector<std::string> contents;
    for (const auto& m : process->messages()) contents.push_back(m["content"].get<std::string>());
    EXPECT_EQ(contents, c.loaded) << c.noteId;
    ASSERT_EQ(notices[c.noteId].size(), 1u) << c.noteId;
    EXPECT_TRUE(notices[c.noteId][0].finished) << c.noteId << ": told as an ended exchange";
    json saved = stored(c.noteId);
    ASSERT_EQ(saved.size(), c.loaded.size()) << c.noteId;
    for (size_t i = 0; i < saved.size(); ++i) {
      EXPECT_EQ(saved[i]["content"], c.loaded[i]) << c.noteId;
      EXPECT_FALSE(saved[i].contains(Conversation::kAnswerPending)) << c.noteId;
    }
    // Loaded again, it is an ended conversation like any other.
    notices.clear();
    EXPECT_EQ(open(c.noteId)->messages().size(), c.loaded.size()) << c.noteId;
    EXPECT_FALSE(notices[c.noteId].at(0).finished) << c.noteId;
  }
}

// Another program holds the notebook locked when the conversation opens, for longer than a
// statement waits: the load waits for it (the page is told once), nothing is written meanwhile,
// and when the lock ends the stored messages show with the conversation's own model.
TEST_F(ConversationTest, ANotebookLockedAtTheLoadIsWaitedForNotGivenUp) {
  store("n", json::array({{{"role", "user"}, {"content", "Kept question"}},
                          {{"role", "assistant"}, {"content", "Kept answer"}}}),
        "DeepSeek");
  runUntilDone(database.closeCurrentDatabase());
  auto other = std::make_unique<database::SqliteConnection>(
      (notebookFolder() / (std::string(kNotebook) + ".covdata")).string());
  other->exec("BEGIN EXCLUSIVE");
  std::vector<std::string> busy;
  Conversation::Dependencies deps;
  deps.database = &database;
  deps.makeAIService = [this] { return std::make_unique<AllAIService>(environment()); };
  deps.listeners.onNotebookBusy = [&](const std::string& id) { busy.push_back(id); };
  auto process = Conversation::create(
      "n", kNotebook,
      [&](const std::string& id, bool finished, const std::string& modelId) {
        notices[id].push_back({finished, modelId});
      },
      deps);
  runLoopUntil([&] { return process->waitsForNotebook(); });
  time.advance(Conversation::kBusyRetryInterval);  // and it tries again while the lock stays
  runLoopUntil([&] { return process->waitsForNotebook(); });
  EXPECT_EQ(busy, std::vector<std::string>{"n"}) << "told once";
  EXPECT_FALSE(process->loaded());
  EXPECT_TRUE(notices["n"].empty()) << "no model is settled before the conversation's own";
  other->exec("ROLLBACK");
  other.reset();
  runLoopUntil([&] { return process->loaded(); });
  EXPECT_FALSE(process->waitsForNotebook());
  EXPECT_EQ(process->modelId(), "DeepSeek");
  EXPECT_EQ(notices["n"], (std::vector<Notice>{{false, "DeepSeek"}}));
  sendAndWait(process, "Third question", relayModel());
  json saved = stored("n");
  ASSERT_EQ(saved.size(), 4u) << saved.dump();
  EXPECT_EQ(saved[0]["content"], "Kept question");
  EXPECT_EQ(saved[2]["content"], "Third question");
}

// Another writer (a second copy of the app, an older version, another program) changed the
// stored conversation after this process read it: neither is written over. The stored one
// stays as the other writer left it; this process's messages are kept as a conversation of
// their own beside it, with its title, which the process goes on saving, and the page is told.
TEST_F(ConversationTest, ASaveNeverWritesOverWhatAnotherWriterChanged) {
  const std::string id = makeNote("Shared plans");
  store(id, json::array({{{"role", "user"}, {"content", "Start"}},
                         {{"role", "assistant"}, {"content", "Started"}}}));
  struct Kept {
    std::string was, keptAs, title;
  };
  std::vector<Kept> kept;
  Conversation::Dependencies deps;
  deps.database = &database;
  deps.makeAIService = [this] { return std::make_unique<AllAIService>(environment()); };
  deps.listeners.onKeptBeside = [&](const std::string& was, const std::string& keptAs,
                                    const std::string& title) {
    kept.push_back({was, keptAs, title});
  };
  auto process = Conversation::create(id, kNotebook, nullptr, deps);
  runLoopUntil([&] { return process->loaded(); });
  sendAndWait(process, "Mine first", relayModel());
  ASSERT_EQ(stored(id).size(), 4u);
  EXPECT_TRUE(kept.empty()) << "its own saves are no conflict";

  // The second copy of the app, with its own store and its own reading of the conversation.
  DatabaseService second(sameFolder());
  runUntilDone(second.initialize());
  auto theirs = json::parse(runUntilDone(second.getConversation(kNotebook, id))->messages);
  theirs.push_back({{"role", "user"}, {"content", "Theirs"}});
  runUntilDone(second.saveConversation(kNotebook, id, "their-model", theirs.dump()));
  runUntilDone(second.close());

  sendAndWait(process, "Mine again", relayModel());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].was, id);
  EXPECT_EQ(kept[0].title, "Shared plans");
  EXPECT_EQ(process->noteId(), kept[0].keptAs);
  json stayed = stored(id);
  ASSERT_EQ(stayed.size(), 5u) << stayed.dump();
  EXPECT_EQ(stayed[4]["content"], "Theirs");
  json mine = stored(kept[0].keptAs);
  ASSERT_EQ(mine.size(), 6u) << mine.dump();
  EXPECT_EQ(mine[2]["content"], "Mine first");
  EXPECT_EQ(mine[4]["content"], "Mine again");
  // The copy is told apart from its original in the tree.
  const std::string copyTitle = runUntilDone(database.getNote(kNotebook, kept[0].keptAs)).title;
  EXPECT_NE(copyTitle, "Shared plans");

  // It goes on in its own conversation, and the other one is never written over.
  runUntilDone(process->deleteMessage(4));
  EXPECT_EQ(stored(kept[0].keptAs).size(), 4u);
  EXPECT_EQ(stored(id).size(), 5u);
  EXPECT_EQ(kept.size(), 1u);
}

// A conversation another writer deleted, or made meanwhile while this one was new, is kept too.
TEST_F(ConversationTest, ASaveKeepsItsMessagesWhenTheRowWasMadeOrDeletedMeanwhile) {
  for (const bool madeMeanwhile : {true, false}) {
    SCOPED_TRACE(madeMeanwhile ? "made meanwhile" : "deleted meanwhile");
    const std::string id = makeNote("Either");
    if (!madeMeanwhile) store(id, json::array({{{"role", "user"}, {"content", "Old"}}}));
    std::vector<std::string> keptAs;
    Conversation::Dependencies deps;
    deps.database = &database;
    deps.makeAIService = [this] { return std::make_unique<AllAIService>(environment()); };
    deps.listeners.onKeptBeside = [&](const std::string&, const std::string& as,
                                      const std::string&) { keptAs.push_back(as); };
    auto process = Conversation::create(id, kNotebook, nullptr, deps);
    runLoopUntil([&] { return process->loaded(); });
    if (madeMeanwhile)
      store(id, json::array({{{"role", "user"}, {"content", "Theirs"}}}));
    else
      runUntilDone(database.deleteNote(kNotebook, id));
    sendAndWait(process, "Mine", relayModel());
    ASSERT_EQ(keptAs.size(), 1u);
    json mine = stored(keptAs[0]);
    EXPECT_EQ(mine.back()["content"], "Hello, world") << mine.dump();
    if (madeMeanwhile) {
      EXPECT_EQ(stored(id), json::parse(R"([{"role":"user","content":"Theirs"}])"));
    }
  }
}

// The store's writes fail (as on a full disk) while an exchange is made: the user is told
// once, the exchange stays in memory, the stored conversation stays as it was, and once
// writes go through again the exchange is saved, also after every holder let go.
TEST_F(ConversationTest, ASaveThatFailsIsToldKeptAndSavedLater) {
  store("n", json::array({{{"role", "user"}, {"content", "First"}},
                          {{"role", "assistant"}, {"content", "Answer"}}}));
  std::vector<std::string> failures;
  Conversation::Dependencies deps;
  deps.database = &database;
  deps.makeAIService = [this] { return std::make_unique<AllAIService>(environment()); };
  deps.listeners.onSaveFailure = [&](const std::string& id, const std::string& error) {
    EXPECT_EQ(id, "n");
    failures.push_back(error);
  };
  auto process = Conversation::create("n", kNotebook, nullptr, deps);
  runLoopUntil([&] { return process->loaded(); });
  failConversationWrites(true);
  sendAndWait(process, "Second", relayModel());
  ASSERT_EQ(process->messages().size(), 4u);
  EXPECT_TRUE(process->hasUnsavedChanges());
  ASSERT_EQ(failures.size(), 1u) << "told once, not at every save";
  EXPECT_NE(failures[0].find("full"), std::string::npos) << failures[0];
  EXPECT_EQ(stored("n").size(), 2u) << "what was stored stays";
  time.advance(Conversation::kSaveRetryInterval);
  settle();
  EXPECT_EQ(stored("n").size(), 2u);
  EXPECT_EQ(failures.size(), 1u);

  std::weak_ptr<Conversation> left = process;
  process.reset();  // the page went elsewhere
  ASSERT_FALSE(left.expired()) << "kept until saved";
  failConversationWrites(false);
  time.advance(Conversation::kSaveRetryInterval);
  settle();
  json saved = stored("n");
  ASSERT_EQ(saved.size(), 4u) << saved.dump();
  EXPECT_EQ(saved[2]["content"], "Second");
  EXPECT_EQ(saved[3]["content"], "Hello, world");
  EXPECT_TRUE(left.expired()) << "let go of once saved";
}

// Changes a failed save left are written when the app ends, before the store closes.
TEST_F(ConversationTest, ChangesAFailedSaveLeftAreSavedAtTheAppsEnd) {
  auto process = open("n");
  failConversationWrites(true);
  sendAndWait(process, "Hi", relayModel());
  ASSERT_TRUE(process->hasUnsavedChanges());
  failConversationWrites(false);
  runUntilDone(AppLifecycle::report(AppLifecycleState::detached));
  EXPECT_FALSE(process->hasUnsavedChanges());
  EXPECT_EQ(stored("n").size(), 2u);
}

// The store still refuses the exchange when the app ends: the stored conversation stays as it
// was, the exchange is kept in a file of the user's own beside the notebooks, and the next
// start puts it back into its conversation and says so, once.
TEST_F(ConversationTest, AnExchangeTheStoreStillRefusesAtTheEndComesBackAtTheNextStart) {
  const std::string id = makeNote("Big plans");
  store(id, json::array({{{"role", "user"}, {"content", "First"}},
                         {{"role", "assistant"}, {"content", "Answer"}}}));
  auto process = open(id);
  failConversationWrites(true);
  sendAndWait(process, "Second", relayModel());
  ASSERT_TRUE(process->hasUnsavedChanges());
  runUntilDone(AppLifecycle::report(AppLifecycleState::detached));
  // The app has ended: its conversation, kept aside, goes with it.
  process->discard();
  process.reset();
  EXPECT_EQ(stored(id).size(), 2u) << "what was stored stays";
  const auto kept = keptFiles();
  ASSERT_EQ(kept.size(), 1u);
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(kept[0]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(kept[0].parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  // The next start, with room on the disk again.
  failConversationWrites(false);
  start_notices::resetForTesting();
  DatabaseService next(sameFolder());
  runUntilDone(next.initialize());
  auto row = runUntilDone(next.getConversation(kNotebook, id));
  ASSERT_TRUE(row);
  json saved = json::parse(row->messages);
  ASSERT_EQ(saved.size(), 4u) << saved.dump();
  EXPECT_EQ(saved[0]["content"], "First");
  EXPECT_EQ(saved[2]["content"], "Second");
  EXPECT_EQ(saved[3]["content"], "Hello, world");
  EXPECT_TRUE(keptFiles().empty());
  const std::vector<start_notices::Notice> told{
      {"start_notices.conversations_restored", {{"titles", "“Big plans”"}}}};
  EXPECT_EQ(start_notices::kept(), told);
  runUntilDone(next.initialize());
  EXPECT_EQ(start_notices::kept(), told) << "told once";
  start_notices::resetForTesting();
}

// Neither the notebook nor the keep-aside folder takes the exchange at the end: their disk is
// full. The exchange is known as lost, by its title and why, for the end to say so, until a
// try once there is room again keeps it after all.
TEST_F(ConversationTest, AnExchangeNoFolderTakesAtTheEndIsKnownAsLostUntilItIsKept) {
  testing::SmallDisk disk(dir.path() / "disk", 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  ExitLosses::shared().resetForTesting();
  DatabaseService onDisk(folderAt(dir.path() / "disk"));
  runUntilDone(onDisk.initialize());
  Conversation::Dependencies deps;
  deps.database = &onDisk;
  deps.makeAIService = [this] { return std::make_unique<AllAIService>(environment()); };
  auto process = Conversation::create("n", kNotebook, {}, deps);
  runLoopUntil([&] { return process->loaded(); });
  sendAndWait(process, "Plans for the garden", relayModel());
  runUntilDone(onDisk.getNotebooks());
  disk.fill();
  sendAndWait(process, "And the roses?", relayModel());
  runLoopUntil([&] { return process->hasUnsavedChanges(); });
  runUntilDone(AppLifecycle::report(AppLifecycleState::detached));
  const auto lost = ExitLosses::shared().losses();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].what, "exit_losses.conversation");
  EXPECT_FALSE(lost[0].why.empty());
  const auto kept = dir.path() / "disk" / "corvelo" / "unsaved_conversations";
  EXPECT_TRUE(!std::filesystem::exists(kept) || std::filesystem::is_empty(kept));

  disk.free();
  runUntilDone(ExitLosses::shared().retryAll());
  EXPECT_TRUE(ExitLosses::shared().empty());
  ASSERT_TRUE(std::filesystem::exists(kept));
  EXPECT_FALSE(std::filesystem::is_empty(kept));
  ExitLosses::shared().resetForTesting();
  // The conversation is this test's: its own retry saves it into its store, which goes with
  // the test, and lets it go.
  time.advance(Conversation::kSaveRetryInterval);
  runLoopUntil([&] { return !process->hasUnsavedChanges(); });
  runUntilDone(onDisk.getNotebooks());
  process.reset();
  EXPECT_EQ(UnsettledConversations::shared().tracked(), 0u);
}

// A store that does not answer at all when the app ends (a disk that stopped responding)
// holds the end no longer than the save's limit, and the exchange is still kept. On the real
// clock: the store's stuck job holds a test's virtual one.
TEST_F(ConversationTest, AStoreThatDoesNotAnswerAtTheEndLosesNoExchange) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(20);
        GlibScheduler realClock;
        ScopedScheduler onRealTime(realClock);
        auto process = open(makeNote("Stuck"));
        std::promise<void> never;
        std::shared_future<void> stuck = never.get_future().share();
        spawn(database.onFirstNotebook<void>([stuck](database::DocumentTables&) { stuck.wait(); }));
        runUntilDone(process->sendMessage("Hi", relayModel()));
        runLoopUntil([&] { return !process->isProcessing(); });
        const auto start = std::chrono::steady_clock::now();
        runUntilDone(AppLifecycle::report(AppLifecycleState::detached));
        const auto waited = std::chrono::steady_clock::now() - start;
        const auto kept = keptFiles();
        if (kept.size() != 1) _exit(3);
        std::ifstream in(kept[0]);
        const json doc = json::parse(in, nullptr, false);
        if (!doc.is_object() || doc["messages"].size() != 2 ||
            doc["messages"][0]["content"] != "Hi" ||
            doc["messages"][1]["content"] != "Hello, world")
          _exit(4);
        if (waited > Conversation::kExitSaveLimit + std::chrono::seconds(1)) _exit(5);
        std::fflush(nullptr);
        std::_Exit(0);  // the store's thread stays stuck
      },
      ::testing::ExitedWithCode(0), "could not be saved at exit; it is kept in .*unsaved");
}

// The app's end mid-answer: the question stays, and so does whatever had arrived, marked as
// cut short; an answer of which nothing had arrived is the mark alone. Later events of the
// ended answer change nothing.
TEST_F(ConversationTest, TheAppsEndMidAnswerKeepsTheQuestionAndWhatArrivedMarkedAsCutShort) {
  const std::string mark = tr(Conversation::kCutShortKey);
  struct Case {
    const char* noteId;
    int stallAfter;
    Duration setUp;
    std::string kept;
  };
  const Case cases[] = {
      {"streaming", 2, Duration(0), "Hello\n\n" + mark},
      {"in its set-up", -1, Duration(500), mark},
  };
  for (const auto& c : cases) {
    AIStandinScript script;
    script.stallAfter = c.stallAfter;
    standin.setScript("openai", script);
    deviceIdDelay = c.setUp;
    auto process = open(c.noteId);
    Task<void> send = process->sendMessage("Hi", relayModel());
    if (c.stallAfter > 0) {
      runUntilDone(std::move(send));
      runLoopUntil([&] { return process->messages().back()["content"] == "Hello"; });
    }
    notices.clear();
    runUntilDone(AppLifecycle::report(AppLifecycleState::detached));
    EXPECT_FALSE(process->isProcessing()) << c.noteId;
    ASSERT_FALSE(notices[c.noteId].empty()) << c.noteId;
    EXPECT_TRUE(notices[c.noteId].back().finished) << c.noteId;
    const json expected = json::array({"Hi", c.kept});
    auto contents = [](const json& list) {
      json texts = json::array();
      for (const auto& m : list) texts.push_back(m["content"]);
      return texts;
    };
    EXPECT_EQ(contents(stored(c.noteId)), expected)
        << c.noteId << ": written before the report ended";
    standin.releaseStalls();
    if (c.stallAfter < 0) runUntilDone(std::move(send));
    time.advance(Conversation::kStreamSaveInterval);
    settle();
    EXPECT_EQ(contents(json(process->messages())), expected) << c.noteId;
    EXPECT_EQ(contents(stored(c.noteId)), expected) << c.noteId;
  }
  EXPECT_EQ(UnsettledConversations::shared().tracked(), 0u);
}

TEST_F(ConversationTest, CancelMidStreamRemovesTheExchange) {
  store("n", json::array({{{"role", "user"}, {"content", "old"}}}));
  AIStandinScript stalled;
  stalled.stallAfter = 2;
  standin.setScript("openai", stalled);
  auto process = open("n");
  runUntilDone(process->sendMessage("Hi", relayModel()));
  runLoopUntil([&] { return process->messages().back()["content"] == "Hello"; });
  process->cancel();
  standin.releaseStalls();
  settle();
  EXPECT_FALSE(process->isProcessing());
  EXPECT_EQ(json(process->messages()), json::parse(R"([{"role":"user","content":"old"}])"));
  EXPECT_EQ(stored("n"), json::parse(R"([{"role":"user","content":"old"}])"));
  EXPECT_TRUE(notices["n"].back().finished);
}

TEST_F(ConversationTest, CancelDuringSetUpStartsNoStream) {
  deviceIdDelay = Duration(500);
  auto process = open("n");
  Task<void> send = process->sendMessage("Hi", relayModel());
  EXPECT_EQ(process->messages().size(), 2u);
  process->cancel();
  runUntilDone(std::move(send));
  settle();
  EXPECT_TRUE(process->messages().empty());
  EXPECT_FALSE(process->isProcessing());
  EXPECT_TRUE(standin.requests().empty()) << "a cancelled send sends nothing";
  // The next send works as usual.
  deviceIdDelay = Duration(0);
  sendAndWait(process, "Again", relayModel());
  EXPECT_EQ(process->messages().at(1)["content"], "Hello, world");
}

TEST_F(ConversationTest, HistoryIsLimitedByMaxHistory) {
  json six = json::array();
  for (int i = 0; i < 6; ++i) {
    six.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", "m" + std::to_string(i)}});
  }
  store("n", six);
  struct Case {
    int64_t maxHistory;
    size_t sentMessages;
  } cases[] = {{2, 3}, {0, 1}, {-4, 1}, {50, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxHistory);
    setInt("maxHistory", c.maxHistory);
    auto process = open("n");
    standin.clearRequests();
    sendAndWait(process, "Hi", relayModel());
    auto body = json::parse(standin.requests().back().body);
    EXPECT_EQ(body["messages"].size(), c.sentMessages);
    if (c.maxHistory == 2) {
      EXPECT_EQ(body["messages"][0]["content"], "m4");
    }
    store("n", six);
  }
}

TEST_F(ConversationTest, DeleteMessageRemovesPartners) {
  const json list = json::parse(R"([{"role":"assistant","content":"a0"},
    {"role":"user","content":"u1"},{"role":"assistant","content":"a2"},
    {"role":"system","content":"s3"},{"role":"user","content":"u4"}])");
  struct Case {
    int64_t index;
    std::vector<std::string> left;
  } cases[] = {
      {0, {"u1", "a2", "s3", "u4"}},  // an answer first: alone
      {1, {"a0", "s3", "u4"}},        // a prompt with its answer
      {2, {"a0", "s3", "u4"}},        // an answer with its prompt
      {3, {"a0", "u1", "a2", "u4"}},  // a failure note alone
      {4, {"a0", "u1", "a2", "s3"}},  // a prompt without answer
      {5, {"a0", "u1", "a2", "s3", "u4"}},
      {-1, {"a0", "u1", "a2", "s3", "u4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    store("n", list);
    auto process = open("n");
    runUntilDone(process->deleteMessage(c.index));
    std::vector<std::string> left;
    for (const auto& m : process->messages()) left.push_back(m["content"]);
    EXPECT_EQ(left, c.left);
    std::vector<std::string> saved;
    for (const auto& m : stored("n")) saved.push_back(m["content"]);
    EXPECT_EQ(saved, c.left);
  }
}

TEST_F(ConversationTest, ClearSavesAnEmptyList) {
  auto process = open("n");
  runUntilDone(process->clearMessages());
  EXPECT_EQ(stored("n"), json::array());
  EXPECT_TRUE(process->updatedAt().has_value());
}

TEST_F(ConversationTest, SecondSendWhileStreamingChangesNothing) {
  AIStandinScript stalled;
  stalled.stallAfter = 2;
  standin.setScript("openai", stalled);
  auto process = open("n");
  runUntilDone(process->sendMessage("Hi", relayModel()));
  notices.clear();
  runUntilDone(process->sendMessage("Other", relayModel()));
  EXPECT_TRUE(notices["n"].empty());
  EXPECT_EQ(process->messages().size(), 2u);
  standin.releaseStalls();
  runLoopUntil([&] { return !process->isProcessing(); });
  settle();
  EXPECT_EQ(process->messages().at(1)["content"], "Hello, world");
}

TEST_F(ConversationTest, SendBeforeTheLoadKeepsBothAndInvalidTextIsRepaired) {
  store("n", json::array({{{"role", "user"}, {"content", "old"}}}));
  auto process = open("n", /*waitForLoad=*/false);
  runUntilDone(process->sendMessage("caf\xC3", relayModel()));
  runLoopUntil([&] { return process->loaded() && !process->isProcessing(); });
  settle();
  const auto& m = process->messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0]["content"], "old");
  EXPECT_EQ(m[1]["content"], "caf\xEF\xBF\xBD");
  EXPECT_EQ(m[2]["content"], "Hello, world");
  EXPECT_EQ(stored("n").size(), 3u);
}

TEST_F(ConversationTest, SeveralConversationsStreamAtOnce) {
  std::vector<std::shared_ptr<Conversation>> processes;
  std::vector<Task<void>> sends;
  for (int i = 0; i < 4; ++i) processes.push_back(open("n" + std::to_string(i)));
  const AIModel models[] = {relayModel(), AIModel::builtInModels()[3], AIModel::builtInModels()[0],
                            AIModel::builtInModels()[6]};
  for (int i = 0; i < 4; ++i)
    sends.push_back(processes[i]->sendMessage("Hi " + std::to_string(i), models[i]));
  runLoopUntil([&] {
    for (auto& p : processes)
      if (p->isProcessing()) return false;
    return true;
  });
  settle();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(processes[i]->messages().at(1)["content"], "Hello, world");
    json saved = stored("n" + std::to_string(i));
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0]["content"], "Hi " + std::to_string(i));
    EXPECT_EQ(saved[1]["model"], models[i].id);
  }
}

}  // namespace
}  // namespace corvelo
