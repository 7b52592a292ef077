/*
 * Drives the models page from hooks the view supplies, filling in defaults for event logging,
 * change notification and the clock. Loading reads both model lists and every model's flag, then
 * swaps them in only if the page's lifetime token still holds. Switches change the flag map at
 * once and store the flag in the background. The dialog and delete flows edit the custom list,
 * bump listRevision, redraw, and then save the whole list through saveCustomModels.
 */
#include "lib/dialogs/ai_settings/ai_models_page_state.h"

#include <algorithm>
#include <chrono>

#include "lib/core/log.h"
#include "lib/services/event_logging_service.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

constexpr const char* kStoreFailedKey = "settings.ai_models.errors.store_failed";

}  // namespace

AIModelsPageState::AIModelsPageState(Hooks hooks) : hooks_(std::move(hooks)) {
  if (!hooks_.logEvent)
    hooks_.logEvent = [](const std::string& name, std::optional<nlohmann::json> parameters) {
      EventLoggingService::instance().logEvent(name, std::move(parameters));
    };
  if (!hooks_.notifyModelsChanged) hooks_.notifyModelsChanged = [] { AIModel::notifyModelsChanged(); };
  if (!hooks_.nowMillis)
    hooks_.nowMillis = [] {
      using namespace std::chrono;
      return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    };
}

Task<void> AIModelsPageState::loadAllModels() {
  auto alive = lifetime_.token();
  auto readDefaults = AIModel::getDefaultModels();
  std::vector<AIModel> defaults = co_await readDefaults;
  auto readCustoms = AIModel::getCustomModels();
  std::vector<AIModel> customs = co_await readCustoms;
  std::map<std::string, bool> enabled;
  for (const auto* list : {&defaults, &customs}) {
    for (const AIModel& model : *list) {
      // Each flag defaults to true when never stored; an id present in both lists keeps the custom
      // list's flag, since that list is read last.
      auto read = AppSetting::getUserBoolConfig(model.id, true);
      enabled[model.id] = co_await read;
    }
  }
  if (!alive) co_return;
  defaultModels_ = std::move(defaults);
  customModels_ = std::move(customs);
  enabled_ = std::move(enabled);
  loaded_ = true;
  ++listRevision_;
  redraw();
}

bool AIModelsPageState::isEnabled(const std::string& id) const {
  auto it = enabled_.find(id);
  return it == enabled_.end() || it->second;
}

int AIModelsPageState::enabledCount() const {
  // Counts only entries set true; ids never loaded or toggled do not count, though isEnabled
  // treats them as on.
  return static_cast<int>(std::count_if(enabled_.begin(), enabled_.end(), [](const auto& e) { return e.second; }));
}

void AIModelsPageState::toggleModel(const std::string& id, bool value) {
  // With enabledCount at 1, turning a model off is refused; turning one on always passes.
  if (!value && enabledCount() <= 1) {
    redraw();  // the switch the user flipped shows on again
    return;
  }
  enabled_[id] = value;
  redraw();
  // Listeners hear of the change before the store finishes, and even if it fails.
  spawn(storeFlag(id, value));
  notifyListeners();
}

Task<void> AIModelsPageState::storeFlag(std::string id, bool value) {
  auto alive = lifetime_.token();
  // The hook is copied before the await so the failure report does not read hooks_ after the page
  // may be gone.
  auto failed = hooks_.storeFailed;
  auto store = AppSetting::setUserBoolConfig(id, value);
  bool stored = co_await store;
  if (!stored && alive && failed) failed(tr(kStoreFailedKey));
}

std::string AIModelsPageState::newModelId() const {
  // Two models made within one millisecond would share an id, and with it a flag and edits.
  auto taken = [this](const std::string& id) {
    for (const auto* list : {&defaultModels_, &customModels_})
      for (const AIModel& model : *list)
        if (model.id == id) return true;
    return false;
  };
  int64_t stamp = hooks_.nowMillis();
  std::string id = "custom_" + std::to_string(stamp);
  while (taken(id)) id = "custom_" + std::to_string(++stamp);
  return id;
}

Task<void> AIModelsPageState::duplicateCustomModel(AIModel model) {
  form_.displayName = model.productName + " Copy";
  auto show = showModelDialog(std::move(model), true);
  co_await show;
}

Task<void> AIModelsPageState::showModelDialog(std::optional<AIModel> model, bool isDuplicate) {
  auto alive = lifetime_.token();
  DialogUse use = !model ? DialogUse::add : isDuplicate ? DialogUse::duplicate : DialogUse::edit;
  if (model)
    form_.fillFrom(*model, isDuplicate);
  else
    form_.clear();
  auto run = hooks_.runModelDialog(form_, use);
  std::optional<ModelForm> confirmed = co_await run;
  if (!alive || !confirmed) co_return;
  form_ = std::move(*confirmed);

  // Edit keeps the edited model's id; add and duplicate get a fresh one.
  std::string id = use == DialogUse::edit ? model->id : newModelId();
  AIModel record = form_.record(id);
  if (use == DialogUse::edit) {
    auto it = std::find_if(customModels_.begin(), customModels_.end(),
                           [&](const AIModel& m) { return m.id == id; });
    // If the model disappeared while the dialog was open, the edit is not placed in the list, but
    // the save below still runs.
    if (it != customModels_.end()) *it = record;
  } else {
    customModels_.push_back(record);
    enabled_[id] = true;
  }
  ++listRevision_;
  redraw();
  auto save = saveCustomModels();
  bool saved = co_await save;
  // Only a newly added model gets its flag stored, and only after the list holding it was saved.
  if (!saved || use != DialogUse::add) co_return;
  auto storeEnabled = storeFlag(id, true);
  co_await storeEnabled;
}

Task<void> AIModelsPageState::deleteCustomModel(AIModel model) {
  auto alive = lifetime_.token();
  if (enabledCount() <= 1) co_return;
  auto ask = hooks_.confirmDelete();
  bool confirmed = co_await ask;
  if (!alive || !confirmed) co_return;
  // Looked up by id after the await because the list may have changed while the question was open.
  auto it = std::find_if(customModels_.begin(), customModels_.end(),
                         [&](const AIModel& m) { return m.id == model.id; });
  if (it == customModels_.end()) co_return;
  customModels_.erase(it);
  ++listRevision_;
  redraw();
  auto save = saveCustomModels();
  co_await save;
}

// The whole custom list, encrypted; true when it was stored. The listeners hear of it only
// then: after a failure the store still holds the previous list, which is what they read.
Task<bool> AIModelsPageState::saveCustomModels() {
  auto alive = lifetime_.token();
  hooks_.logEvent("saveCustomModels", nlohmann::json{{"num", customModels_.size()}});
  auto failed = hooks_.storeFailed;
  auto notify = hooks_.notifyModelsChanged;
  std::string stored;
  try {
    stored = encodeStoredModels(customModels_);
  } catch (const std::exception& error) {
    logLine(std::string("Saving the custom models failed: ") + error.what());
    if (failed) failed(tr(kStoreFailedKey));
    co_return false;
  }
  auto store = AppSetting::setUserStringConfig(AIModel::kCustomModelsKey, std::move(stored));
  bool ok = co_await store;
  if (!ok) {
    // A store failure is reported only while the page still lives; an encoding failure above is
    // reported at once, before any await.
    if (alive && failed) failed(tr(kStoreFailedKey));
    co_return false;
  }
  // Listeners hear of it even when the page has gone, through the copied hook.
  notify();
  co_return true;
}

void AIModelsPageState::notifyListeners() const {
  hooks_.notifyModelsChanged();
}

void AIModelsPageState::redraw() const {
  if (hooks_.redraw) hooks_.redraw();
}

}  // namespace corvelo
