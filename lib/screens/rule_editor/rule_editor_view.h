#pragma once

#include <gtkmm.h>

#include <vector>

#include "lib/screens/rule_editor/rule_editor.h"
#include "lib/ui/after_signal.h"
#include "lib/ui/dropdown.h"
#include "lib/ui/icon_button.h"
#include "lib/ui/page_view.h"
#include "lib/ui/toggle_switch.h"

namespace corvelo {

// The rule editor: the list of rule sets beside the system rules' switches or the selected
// set's name, text and line generator.
class RuleEditorView : public ui::PageView {
 public:
  explicit RuleEditorView(PageServices services = PageServices::production());
  ~RuleEditorView() override;

  void applyTexts() override;
  RuleEditor& editor() { return editor_; }

 private:
  struct SwitchRow {
    const RuleEditor::SystemSwitch* info;
    Gtk::Label* title;
    Gtk::Label* description;
    ui::ToggleSwitch* toggle;
  };

  void build();
  void buildList();
  void buildSystemCard();
  void buildUserCard();
  void rebuildList();
  void showState();
  void takeFields();
  Task<void> askForNewRule();
  Task<void> askToDelete(std::string name);

  RuleEditor editor_;
  Gtk::Label title_, subtitle_;
  Gtk::Box listCard_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Label listTitle_;
  ui::IconButton add_{"list-add-symbolic"};
  Gtk::ScrolledWindow listScroller_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Stack content_;
  // System rules
  Gtk::Box systemCard_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label systemTitle_, finalTitle_, finalDescription_;
  ui::Dropdown finalRule_;
  std::vector<SwitchRow> switches_;
  // A user rule set
  Gtk::Box userCard_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Entry name_;
  Gtk::Overlay contentOverlay_;
  Gtk::ScrolledWindow contentScroller_;
  Gtk::TextView content_text_;
  Gtk::Label contentHint_;
  Gtk::Label generatorCaption_;
  ui::Dropdown generatorType_, generatorAction_;
  Gtk::Entry value_;
  Gtk::Button addLine_, save_;
  bool showing_ = false;  // the widgets are being filled from the editor, not edited
  // A row's own toggle or title changes the editor, which asks for the rows anew.
  ui::RebuildAfterSignal listRows_{[this] { rebuildList(); }};
};

}  // namespace corvelo
