#pragma once
// The models page of the AI settings: a heading, the tabs of default and custom models, and
// a card per model with its switch (custom ones also with edit, duplicate and delete).

#include <gtkmm.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/dialogs/ai_settings/ai_models_page_state.h"
#include "lib/dialogs/ai_settings/row_batches.h"
#include "lib/ui/page_view.h"
#include "lib/ui/toggle_switch.h"

namespace corvelo {

class AIModelsPageView : public ui::PageView {
 public:
  AIModelsPageView();
  ~AIModelsPageView() override;
  void applyTexts() override;

  AIModelsPageState& state() { return state_; }

 private:
  void redraw();
  void rebuildRows();
  // The custom rows are made when their tab is first shown after a change.
  void fillCustomRows();
  Gtk::Widget& defaultRow(size_t index, const AIModel& model);
  Gtk::Widget& customRow(size_t index, const AIModel& model);
  Gtk::Widget& modelSwitch(const std::string& name, const AIModel& model);
  Gtk::Window* window();
  Task<std::optional<ModelForm>> runDialog(ModelForm form, AIModelsPageState::DialogUse use);
  Task<bool> confirmDelete();

  AIModelsPageState state_;
  Gtk::Label heading_;
  Gtk::Notebook tabs_;
  Gtk::Label defaultTab_, customTab_;
  Gtk::ScrolledWindow defaultScroll_, customScroll_;
  Gtk::ListBox defaultList_, customList_;
  Gtk::Box customPage_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Button add_;
  RowBatches defaultRows_{defaultList_};
  RowBatches customRows_{customList_};
  bool customRowsStale_ = true;
  std::vector<std::pair<std::string, ui::ToggleSwitch*>> switches_;
  uint64_t shownRevision_ = 0;
};

}  // namespace corvelo
