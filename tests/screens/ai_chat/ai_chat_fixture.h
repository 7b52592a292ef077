#pragma once
// A chat page state on virtual time over a real notebook in a temporary folder, answering
// through the provider stand-in, with the configuration sync faked by flags.

#include <memory>
#include <string>
#include <vector>

#include "ai/ai_service_fixture.h"
#include "lib/screens/ai_chat/ai_chat_page_state.h"
#include "lib/services/database_service.h"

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

  std::unique_ptr<AIChatPageState> makeState() {
    AIChatPageState::Hooks hooks;
    hooks.refresh = [this] { ++refreshes; };
    hooks.error = [this](const std::string& e) { errors.push_back(e); };
    hooks.logEvent = [this](const std::string& e) { events.push_back(e); };
    AIChatPageState::Dependencies deps;
    deps.database = &database;
    deps.enabledModels = [this]() -> Task<std::vector<AIModel>> { co_return models; };
    deps.makeAIService = [this] { return std::make_unique<AllAIService>(environment()); };
    deps.backgroundStarted = [this] { return backgroundRunning; };
    deps.backgroundInitialized = [this] { return backgroundReady; };
    deps.startBackground = [this] { backgroundRunning = true; };
    deps.stopBackground = [this] { backgroundRunning = false; };
    return std::make_unique<AIChatPageState>(std::move(hooks), std::move(deps));
  }

  // A state whose set-up has ended and whose selected conversation has loaded.
  std::unique_ptr<AIChatPageState> openPage() {
    auto state = makeState();
    state->setUp();
    runLoopUntil([&] {
      auto p = state->process();
      return state->setUpDone() && state->selectedModel() && p && p->loaded();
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

  DatabaseService database;
  std::vector<AIModel> models;
  bool backgroundRunning = false;
  bool backgroundReady = true;
  int refreshes = 0;
  std::vector<std::string> errors;
  std::vector<std::string> events;
};

}  // namespace corvelo::testing
