#pragma once
// The models page's behaviour: the default and custom models with their enable flags, the
// switches, and adding, editing, duplicating and deleting custom models. Every change is
// stored at once (the flag under the model's id, the custom list encrypted under
// keyCustomModels, API keys included) and then announced to the models-changed listeners.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/dialogs/ai_settings/model_form.h"
#include "lib/models/ai_model.h"

namespace corvelo {

class AIModelsPageState {
 public:
  enum class DialogUse { add, edit, duplicate };
  enum Tab { defaultTab = 0, customTab = 1 };

  struct Hooks {
    std::function<void()> redraw;
    // Shows the model dialog over a copy of the form; the confirmed form, every field valid,
    // or none when the user cancelled.
    std::function<Task<std::optional<ModelForm>>(ModelForm form, DialogUse use)> runModelDialog;
    std::function<Task<bool>()> confirmDelete;
    // A store that failed, with the translated text to show.
    std::function<void(const std::string& text)> storeFailed;
    // The app's usage events, models-changed listeners and clock when not given.
    std::function<void(const std::string&, std::optional<nlohmann::json>)> logEvent = {};
    std::function<void()> notifyModelsChanged = {};
    std::function<int64_t()> nowMillis = {};
  };

  explicit AIModelsPageState(Hooks hooks);

  // Reads both lists and every flag again; the page shows empty lists until then.
  Task<void> loadAllModels();

  const std::vector<AIModel>& defaultModels() const { return defaultModels_; }
  const std::vector<AIModel>& customModels() const { return customModels_; }
  bool loaded() const { return loaded_; }
  // Grows whenever a list changes (not for a switch), so a view rebuilds rows only then.
  uint64_t listRevision() const { return listRevision_; }
  // A model without an entry counts as enabled.
  bool isEnabled(const std::string& id) const;
  int tab() const { return tab_; }
  void setTab(int tab) { tab_ = tab; }
  const ModelForm& form() const { return form_; }

  // Switching the last enabled model off is refused silently (its switch stays on).
  void toggleModel(const std::string& id, bool value);
  // Add (no model), edit, or duplicate (isDuplicate) through the model dialog.
  Task<void> showModelDialog(std::optional<AIModel> model, bool isDuplicate);
  Task<void> duplicateCustomModel(AIModel model);
  // Refused silently while at most one model is enabled; asks first.
  Task<void> deleteCustomModel(AIModel model);

 private:
  int enabledCount() const;
  std::string newModelId() const;
  Task<bool> saveCustomModels();
  Task<void> storeFlag(std::string id, bool value);
  void notifyListeners() const;
  void redraw() const;

  Hooks hooks_;
  std::vector<AIModel> defaultModels_;
  std::vector<AIModel> customModels_;
  std::map<std::string, bool> enabled_;
  ModelForm form_;
  int tab_ = defaultTab;
  bool loaded_ = false;
  uint64_t listRevision_ = 0;
  Lifetime lifetime_;
};

}  // namespace corvelo
