#pragma once
// A chat page state on virtual time over a real notebook in a temporary folder, answering
// through the provider stand-in, with the configuration sync faked by flags and the texts of
// the build's locale files.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai_service_fixture.h"
#include "lib/screens/ai_chat/ai_chat_page_state.h"
#include "lib/services/database/date_time.h"
#include "lib/services/database_service.h"
#include "ui/app_texts.h"

namespace corvelo::testing {

class AIChatTestBase : public AIServiceTestBase {
 protected:
  AIChatTestBase()
      : database(DatabaseEnvironment{
            [this]() -> Task<std::string> { co_return (dir.path() / "support").string(); },
            [](std::string key, std::string value) {
              return AppSetting::setUserStringConfig(std::move(key), std::move(value));
            }}) {
    for (const auto& m : AIModel::builtInModels())
      if (m.id == "gpt-4" || m.id == "chatgpt-4o-latest") models.push_back(m);
    AIModel fallback = models.front();
    fallback.id = AIChatPageState::kFallbackModelId;
    fallback.productName = "Gemini";
    models.push_back(fallback);
  }

  AIChatPageState::Dependencies dependencies() {
    AIChatPageState::Dependencies deps;
    deps.database = &database;
    deps.enabledModels = [this]() -> Task<std::vector<AIModel>> { co_return models; };
    deps.makeAIService = [this] { return std::make_unique<AllAIService>(environment()); };
    deps.backgroundStarted = [this] { return backgroundRunning; };
    deps.backgroundInitialized = [this] { return backgroundReady; };
    deps.startBackground = [this] {
      backgroundRunning = true;
      ++backgroundStarts;
    };
    deps.stopBackground = [this] { backgroundRunning = false; };
    deps.modelListProblem = [this] { return modelListProblem; };
    return deps;
  }

  std::unique_ptr<AIChatPageState> makeState() {
    AIChatPageState::Hooks hooks;
    hooks.refresh = [this] { ++refreshes; };
    hooks.error = [this](const std::string& e) { errors.push_back(e); };
    hooks.logEvent = [this](const std::string& e) { events.push_back(e); };
    hooks.modelListNotice = [this](const std::string& n) { notices.push_back(n); };
    return std::make_unique<AIChatPageState>(std::move(hooks), dependencies());
  }

  // A state whose set-up has ended and whose selected node (a conversation: loaded) is open.
  std::unique_ptr<AIChatPageState> openPage() {
    auto state = makeState();
    state->setUp();
    runLoopUntil([&] {
      auto p = state->process();
      return state->setUpDone() && state->selectedModel() && state->selectedNote() &&
             (!state->isConversationOpen() || (p && p->loaded()));
    });
    settle();
    return state;
  }

  void waitForConversation(AIChatPageState& state) {
    runLoopUntil([&] {
      auto p = state.process();
      return !state.isConversationOpen() || (p && p->loaded());
    });
  }

  // The openai stand-in holds its answers after the first piece of text ("Hello") until
  // released.
  void holdAnswersAfterFirstPiece() {
    AIStandinScript stalled;
    stalled.stallAfter = 2;  // the keep-alive, then "Hello"
    standin.setScript("openai", stalled);
  }

  // A page whose open conversation streams an answer held after its first piece.
  std::unique_ptr<AIChatPageState> pageStreaming(const std::string& text) {
    holdAnswersAfterFirstPiece();
    auto state = openPage();
    state->chooseModel("gpt-4");
    runUntilDone(state->sendMessage(text));
    auto p = state->process();
    runLoopUntil(
        [&] { return p->messages().size() == 2 && p->messages()[1]["content"] == "Hello"; });
    return state;
  }

  void sendAndFinish(AIChatPageState& state, const std::string& text) {
    runUntilDone(state.sendMessage(text));
    auto p = state.process();
    runLoopUntil([&] { return !p->isProcessing(); });
    settle();
  }

  // Lets unawaited store work (saves, renames) reach the store.
  void settle() {
    for (int i = 0; i < 3; ++i) runUntilDone(database.getNotebooks());
  }

  std::vector<Note> children(const std::string& parent) {
    return runUntilDone(database.getNotes("Default", parent, "title ASC"));
  }
  // A node stored directly, as an earlier session would have left it.
  std::string storeNode(const std::string& title, const std::string& parent, bool folder) {
    Note note;
    note.title = title;
    note.content = "";
    note.parentId = parent;
    note.isFolder = folder ? 1 : 0;
    note.notebookId = "Default";
    note.createdAt = note.updatedAt = database::DateTime::now();
    return runUntilDone(database.insertNote("Default", note));
  }
  bool stored(const std::string& id) {
    try {
      runUntilDone(database.getNote("Default", id));
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  // Writes of conversations fail as on a full disk, or go through again.
  void failConversationWrites(bool fail) {
    runUntilDone(database.closeCurrentDatabase());
    database::SqliteConnection db(dir.path() / "support" / "corvelo" / "conversations" /
                                  "Default.covdata");
    db.exec(fail ? "CREATE TRIGGER disk_full_u BEFORE UPDATE ON conversations BEGIN "
                   "SELECT RAISE(ABORT, 'database or disk is full'); END;"
                   "CREATE TRIGGER disk_full_i BEFORE INSERT ON conversations BEGIN "
                   "SELECT RAISE(ABORT, 'database or disk is full'); END;"
                 : "DROP TRIGGER disk_full_u; DROP TRIGGER disk_full_i;");
  }
  // The answer of a conversation as the store holds it.
  std::string storedAnswer(const std::string& noteId) {
    auto row = runUntilDone(database.getConversation("Default", noteId));
    if (!row) return "<no row>";
    auto messages = nlohmann::json::parse(row->messages);
    return messages.size() < 2 ? "<no answer>" : messages[1]["content"].get<std::string>();
  }
  // The openPage run with this model as the start model.
  void useOnlyModel(const AIModel& model) {
    models = {model};
    setString("modelId", model.id);
  }

  DatabaseService database;
  std::vector<AIModel> models;
  bool backgroundRunning = false;
  bool backgroundReady = true;
  std::optional<BackgroundService::ModelListProblem> modelListProblem;
  std::vector<std::string> notices;  // every change of the model list notice
  int backgroundStarts = 0;
  AppTexts texts;  // the build's English texts for tr(), as long as the test runs
  int refreshes = 0;
  std::vector<std::string> errors;
  std::vector<std::string> events;
};

}  // namespace corvelo::testing
