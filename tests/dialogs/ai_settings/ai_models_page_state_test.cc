/*
 * Tests AIModelsPageState against a real settings file on virtual time, with the fixture standing
 * in for every hook. The model dialog answers from a queue of scripted edits, and the delete
 * question answers from a flag. Redraws, store failures, logged events and change notifications
 * are counted or recorded. openPage builds the hooks, creates the page and waits for
 * loadAllModels. The tests then drive add, edit, duplicate, delete and toggle, and read back the
 * encoded custom list, each model's bool flag and the raw settings text.
 */
#include "lib/dialogs/ai_settings/ai_models_page_state.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>

#include "dialogs/ai_settings/translated_test_base.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/encryption_util.h"

namespace corvelo {
namespace {

using Use = AIModelsPageState::DialogUse;

// The models page on virtual time over a real settings file; the model dialog and the delete
// question are answered by the test.
class AIModelsPageTest : public testing::TranslatedTest {
 protected:
  // Every hook captures this, so a page must not outlive its fixture.
  std::unique_ptr<AIModelsPageState> openPage() {
    AIModelsPageState::Hooks hooks;
    hooks.redraw = [this] { ++redraws; };
    // Each open is recorded with the form it was given and its use. An empty queue or a null
    // answer cancels with nullopt; otherwise the edit is applied to the form and the edited copy
    // is returned.
    hooks.runModelDialog = [this](ModelForm form, Use use) -> Task<std::optional<ModelForm>> {
      dialogs.push_back({form, use});
      if (answers.empty()) co_return std::nullopt;
      auto answer = answers.front();
      answers.pop_front();
      if (answer) answer(form);
      // The answer is tested after it is popped, so a null entry gives a cancel and still uses up
      // its turn.
      co_return answer ? std::optional<ModelForm>(form) : std::nullopt;
    };
    hooks.confirmDelete = [this]() -> Task<bool> {
      ++deleteQuestions;
      co_return confirmDelete;
    };
    hooks.storeFailed = [this](const std::string& text) { failures.push_back(text); };
    // Missing parameters are stored as JSON null, which eventCounts reads as -1.
    hooks.logEvent = [this](const std::string& name, std::optional<nlohmann::json> parameters) {
      events.emplace_back(name, parameters.value_or(nullptr));
    };
    hooks.notifyModelsChanged = [this] { ++notifications; };
    // New model ids come from this clock, as "custom_" followed by its value.
    hooks.nowMillis = [this] { return now; };
    auto page = std::make_unique<AIModelsPageState>(std::move(hooks));
    // Loading has finished before the page is returned, so tests start from loaded lists.
    runUntilDone(page->loadAllModels());
    return page;
  }

  // The dialog's next answer: the user edits the form and confirms.
  void willConfirm(std::function<void(ModelForm&)> edit) { answers.push_back(std::move(edit)); }
  // A null answer makes the dialog cancel.
  void willCancel() { answers.push_back(nullptr); }

  // Every field is given a valid value, so a confirm with this form is stored. The numbers are set
  // as text, as the form holds them.
  static void fillValid(ModelForm& form, const std::string& name) {
    form.displayName = name;
    form.modelName = "model-" + name;
    form.baseUrl = "https://api.example.com/v1";
    form.apiKey = "sk-" + name;
    form.temperature = "0.25";
    form.maxTokens = "2048";
    form.type = ModelType::claude;
  }

  std::vector<AIModel> storedCustoms() {
    // The encoded custom list is read from settings, with "" when it is absent, and decoded.
    return decodeStoredModels(runUntilDone(AppSetting::getUserStringConfig(AIModel::kCustomModelsKey, "")));
  }
  // This checks only that the key is present, not its value, so a tested flag that was stored can
  // be told apart from one that reads through its default.
  bool flagStored(const std::string& id) { return runUntilDone(AppSetting::isConfigExist(id)); }
  std::string settingsText() {
    // The flush is done first so that pending writes are in the file before it is read.
    runUntilDone(store()->flush());
    std::ifstream in(settingsFile());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Every logged event must be saveCustomModels. The counts are the "num" parameters in logging
  // order, with -1 where one is missing.
  std::vector<int64_t> eventCounts() const {
    std::vector<int64_t> counts;
    for (const auto& [name, parameters] : events) {
      EXPECT_EQ(name, "saveCustomModels");
      counts.push_back(parameters.value("num", int64_t(-1)));
    }
    return counts;
  }

  VirtualTime time;
  // Tests bump this to give each later model its own id.
  int64_t now = 1700000000000;
  // One answer is used per dialog open, taken from the front.
  std::deque<std::function<void(ModelForm&)>> answers;
  std::vector<std::pair<ModelForm, Use>> dialogs;
  // This is the answer given to every delete question.
  bool confirmDelete = true;
  int deleteQuestions = 0;
  int redraws = 0;
  int notifications = 0;
  std::vector<std::string> failures;
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

// An absent flag reads as enabled, while gpt-4 is stored as false.
TEST_F(AIModelsPageTest, LoadsBothListsAndTheFlagsWithAnAbsentFlagEnabled) {
  runUntilDone(AppSetting::setUserBoolConfig("gpt-4", false));
  AIModel own;
  own.id = "custom_9";
  own.productName = "Own";
  runUntilDone(AppSetting::setUserStringConfig(AIModel::kCustomModelsKey, encodeStoredModels({own})));
  auto page = openPage();
  EXPECT_TRUE(page->loaded());
  // Ten built-in models are loaded.
  EXPECT_EQ(page->defaultModels().size(), 10u);
  ASSERT_EQ(page->customModels().size(), 1u);
  EXPECT_FALSE(page->isEnabled("gpt-4"));
  EXPECT_TRUE(page->isEnabled("DeepSeek"));
  EXPECT_TRUE(page->isEnabled("custom_9"));
  // An id with no model and no flag also reads as enabled.
  EXPECT_TRUE(page->isEnabled("never-listed"));
  EXPECT_GE(redraws, 1);
}

// Adding stores the whole list (API key inside the encrypted text only), then the new id's
// flag; the chat page's list of enabled models then holds it.
TEST_F(AIModelsPageTest, AnAddedModelIsStoredEncryptedWithItsFlagAndIsEnabled) {
  auto page = openPage();
  willConfirm([](ModelForm& f) { fillValid(f, "first"); });
  runUntilDone(page->showModelDialog(std::nullopt, false));

  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].second, Use::add);
  // The add dialog opens on a cleared form, whose temperature text is "0.7".
  EXPECT_EQ(dialogs[0].first.temperature, "0.7");
  std::vector<AIModel> stored = storedCustoms();
  ASSERT_EQ(stored.size(), 1u);
  const AIModel& model = stored[0];
  // The id is "custom_" followed by the clock's millisecond value at the time of the add.
  EXPECT_EQ(model.id, "custom_1700000000000");
  EXPECT_EQ(model.productName, "first");
  EXPECT_EQ(model.modelId, "model-first");
  // Whatever the form held, the publisher is stored as "Custom".
  EXPECT_EQ(model.publisher, "Custom");
  EXPECT_EQ(model.apiKey, "sk-first");
  EXPECT_DOUBLE_EQ(model.temperature, 0.25);
  EXPECT_EQ(model.maxTokens, 2048);
  EXPECT_EQ(model.type, ModelType::claude);
  EXPECT_EQ(page->customModels(), stored);
  EXPECT_TRUE(flagStored(model.id));
  EXPECT_TRUE(runUntilDone(AppSetting::getUserBoolConfig(model.id, false)));
  EXPECT_EQ(notifications, 1);
  // The save logs one event, whose num is the stored list's size after the save.
  EXPECT_EQ(eventCounts(), (std::vector<int64_t>{1}));

  auto enabled = runUntilDone(AIModel::getAllEnabledModels());
  // The new model comes last in the list of enabled models.
  EXPECT_EQ(enabled.back(), model);
  // The API key must appear in the settings file only inside the encrypted text.
  EXPECT_EQ(settingsText().find("sk-first"), std::string::npos) << "no API key in the clear";
}

TEST_F(AIModelsPageTest, EditKeepsIdAndPlaceDuplicateMakesACopyWithoutAFlag) {
  auto page = openPage();
  for (const char* name : {"one", "two"}) {
    willConfirm([name](ModelForm& f) { fillValid(f, name); });
    runUntilDone(page->showModelDialog(std::nullopt, false));
    // Bumping the clock gives the second model a different id.
    ++now;
  }
  const AIModel first = page->customModels()[0];
  const AIModel second = page->customModels()[1];

  willConfirm([](ModelForm& f) { f.displayName = "one edited"; });
  runUntilDone(page->showModelDialog(first, false));
  EXPECT_EQ(dialogs.back().second, Use::edit);
  // The edit dialog is filled from the model's stored values; the temperature 0.25 shows as
  // "0.25".
  EXPECT_EQ(dialogs.back().first.displayName, "one");
  EXPECT_EQ(dialogs.back().first.apiKey, "sk-one");
  EXPECT_EQ(dialogs.back().first.temperature, "0.25");
  ASSERT_EQ(storedCustoms().size(), 2u);
  EXPECT_EQ(storedCustoms()[0].id, first.id);
  EXPECT_EQ(storedCustoms()[0].productName, "one edited");
  // The other model is unchanged and keeps its place.
  EXPECT_EQ(storedCustoms()[1], second);

  runUntilDone(AppSetting::removeUserConfig(second.id));
  willConfirm([](ModelForm&) {});
  runUntilDone(page->duplicateCustomModel(second));
  EXPECT_EQ(dialogs.back().second, Use::duplicate);
  // The duplicate dialog's name is preset to the original's name followed by " Copy".
  EXPECT_EQ(dialogs.back().first.displayName, "two Copy");
  std::vector<AIModel> stored = storedCustoms();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[1], second) << "the original stays";
  AIModel copy = stored[2];
  EXPECT_NE(copy.id, second.id);
  EXPECT_TRUE(copy.id.starts_with("custom_"));
  EXPECT_EQ(copy.productName, "two Copy");
  EXPECT_EQ(copy.apiKey, second.apiKey);
  EXPECT_FALSE(flagStored(copy.id)) << "a copy reads as enabled through its default";
  EXPECT_TRUE(page->isEnabled(copy.id));
  // Each save logs the list size: add gives 1, add gives 2, edit gives 2 and duplicate gives 3.
  EXPECT_EQ(eventCounts(), (std::vector<int64_t>{1, 2, 2, 3}));

  // The add dialog after an edit starts empty again.
  willCancel();
  runUntilDone(page->showModelDialog(std::nullopt, false));
  EXPECT_EQ(dialogs.back().first.displayName, "");
  // A cleared form has 409600 max tokens and the openai type.
  EXPECT_EQ(dialogs.back().first.maxTokens, "409600");
  EXPECT_EQ(dialogs.back().first.type, ModelType::openai);
  EXPECT_EQ(storedCustoms().size(), 3u) << "a cancel changes nothing";
  // A cancel logs no event.
  EXPECT_EQ(eventCounts().size(), 4u);
}

// Models made within one millisecond would share an id, a flag and every later edit.
TEST_F(AIModelsPageTest, ModelsMadeInTheSameMillisecondGetDistinctIds) {
  auto page = openPage();
  for (const char* name : {"a", "b"}) {
    willConfirm([name](ModelForm& f) { fillValid(f, name); });
    // The clock is not bumped here, yet the ids still differ, so each id after a clash moves one
    // millisecond past the last: ...000, ...001, ...002.
    runUntilDone(page->showModelDialog(std::nullopt, false));
  }
  willConfirm([](ModelForm&) {});
  runUntilDone(page->duplicateCustomModel(page->customModels()[0]));
  std::vector<AIModel> stored = storedCustoms();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].id, "custom_1700000000000");
  EXPECT_EQ(stored[1].id, "custom_1700000000001");
  EXPECT_EQ(stored[2].id, "custom_1700000000002");
}

TEST_F(AIModelsPageTest, DeletingAsksStoresTheRestAndKeepsTheFlag) {
  auto page = openPage();
  for (const char* name : {"a", "b"}) {
    willConfirm([name](ModelForm& f) { fillValid(f, name); });
    runUntilDone(page->showModelDialog(std::nullopt, false));
    ++now;
  }
  AIModel gone = page->customModels()[0];
  // A "no" to the question leaves both models stored.
  confirmDelete = false;
  runUntilDone(page->deleteCustomModel(gone));
  EXPECT_EQ(storedCustoms().size(), 2u);
  confirmDelete = true;
  int before = notifications;
  runUntilDone(page->deleteCustomModel(gone));
  EXPECT_EQ(deleteQuestions, 2);
  ASSERT_EQ(storedCustoms().size(), 1u);
  EXPECT_EQ(storedCustoms()[0].productName, "b");
  EXPECT_EQ(page->customModels(), storedCustoms());
  // Deleting a model leaves its flag in settings.
  EXPECT_TRUE(flagStored(gone.id));
  EXPECT_EQ(notifications, before + 1);
  // The two adds log 1 and 2, and the delete logs 1, the size of what is left.
  EXPECT_EQ(eventCounts(), (std::vector<int64_t>{1, 2, 1}));
}

// With one model enabled, switching it off and deleting any custom model are refused
// without a word; otherwise a switch stores its flag and tells the listeners, logging nothing.
TEST_F(AIModelsPageTest, TheLastEnabledModelStaysOnAndBlocksDeleting) {
  AIModel own;
  own.id = "custom_5";
  own.productName = "Own";
  runUntilDone(AppSetting::setUserStringConfig(AIModel::kCustomModelsKey, encodeStoredModels({own})));
  auto page = openPage();
  // This switches off all ten built-ins, leaving custom_5 as the only enabled model. Each switch
  // notifies, which gives 10.
  for (const AIModel& model : page->defaultModels()) page->toggleModel(model.id, false);
  // The flush is done so the stored flags can be read back.
  runUntilDone(store()->flush());
  EXPECT_EQ(notifications, 10);
  EXPECT_FALSE(runUntilDone(AppSetting::getUserBoolConfig("gpt-4", true)));
  EXPECT_TRUE(page->isEnabled("custom_5"));

  int redrawsBefore = redraws;
  // Switching off the last enabled model is refused: no flag is stored and no one is notified, but
  // a redraw puts the switch back on.
  page->toggleModel("custom_5", false);
  EXPECT_TRUE(page->isEnabled("custom_5"));
  EXPECT_FALSE(flagStored("custom_5"));
  EXPECT_EQ(notifications, 10);
  EXPECT_GT(redraws, redrawsBefore) << "the flipped switch shows on again";

  // Deleting while one model is enabled is refused before any question is asked, and nothing is
  // logged or reported.
  runUntilDone(page->deleteCustomModel(own));
  EXPECT_EQ(deleteQuestions, 0);
  EXPECT_EQ(page->customModels().size(), 1u);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(failures.empty());

  // Once gpt-4 is on, custom_5 is no longer the last enabled model and may be switched off.
  page->toggleModel("gpt-4", true);
  page->toggleModel("custom_5", false);
  EXPECT_FALSE(page->isEnabled("custom_5"));
  auto enabled = runUntilDone(AIModel::getAllEnabledModels());
  ASSERT_EQ(enabled.size(), 1u);
  EXPECT_EQ(enabled[0].id, "gpt-4");
}

// A store that fails is said to have failed; the listeners are not told of a change the
// store does not hold.
TEST_F(AIModelsPageTest, AFailedStoreIsShownAsFailed) {
  auto page = openPage();
  // A plain file named blocker is then used as a directory, so every write to the settings path
  // fails.
  dir.write("blocker", "");
  restart();
  SettingsStore::useFileForTesting(dir / "blocker" / "settings.json");
  ::testing::internal::CaptureStderr();
  willConfirm([](ModelForm& f) { fillValid(f, "lost"); });
  runUntilDone(page->showModelDialog(std::nullopt, false));
  page->toggleModel("gpt-4", false);
  // Both failures, from the add's store and from the switch's store, arrive asynchronously, so the
  // loop runs until both are seen.
  runLoopUntil([&] { return failures.size() >= 2; });
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(failures, std::vector<std::string>(2, tr("settings.ai_models.errors.store_failed")));
  // The add notifies only after its store succeeds, so it sends nothing; the switch notifies
  // before storing.
  EXPECT_EQ(notifications, 1) << "only the switch, which notifies before its store ends";
  // The normal settings file is restored for the tests that follow.
  SettingsStore::useFileForTesting(settingsFile());
}

}  // namespace
}  // namespace corvelo
