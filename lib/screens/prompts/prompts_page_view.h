#pragma once
// The prompt editor of the AI settings: the list of prompts with a button for a new one at
// the left, and the title and content of the selected (or new) prompt with its save button.

#include <gtkmm.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/screens/prompts/prompts_page_state.h"
#include "lib/ui/page_view.h"
#include "lib/ui/progress.h"

namespace corvelo {

class PromptsPageView : public ui::PageView {
 public:
  PromptsPageView();
  void applyTexts() override;

  PromptsPageState& state() { return state_; }

 private:
  void redraw();
  void showBuffers();
  Gtk::ListBoxRow& promptRow(int index, const PromptEntry& entry);
  Task<bool> confirmDelete(std::string title, std::string message);

  PromptsPageState state_;
  Gtk::Stack stack_;
  ui::ProgressIndicator loading_{32};
  Gtk::Box panes_{Gtk::ORIENTATION_HORIZONTAL, 16};
  Gtk::Box listPane_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label listTitle_;
  Gtk::ScrolledWindow listScroll_;
  Gtk::ListBox list_;
  Gtk::Button createNew_;
  Gtk::Box editor_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label editorTitle_;
  Gtk::Label titleLabel_;
  Gtk::Entry title_;
  Gtk::Label contentLabel_;
  Gtk::ScrolledWindow contentScroll_;
  Gtk::TextView content_;
  Gtk::Button save_;
  std::vector<std::pair<std::string, bool>> shownRows_;  // title and default flag of each row
  bool showing_ = false;  // set while the view writes the buffers into its fields
};

}  // namespace corvelo
