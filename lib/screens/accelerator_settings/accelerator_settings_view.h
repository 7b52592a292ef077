#pragma once

#include <gtkmm.h>

#include "lib/screens/accelerator_settings/accelerator_settings.h"
#include "lib/ui/dropdown.h"
#include "lib/ui/page_view.h"
#include "lib/ui/toggle_switch.h"

namespace corvelo {

// The accelerator settings form: ports, sharing, PAC, and the save button.
class AcceleratorSettingsView : public ui::PageView {
 public:
  explicit AcceleratorSettingsView(PageServices services = PageServices::production());
  ~AcceleratorSettingsView() override;

  void applyTexts() override;
  AcceleratorSettings& settings() { return settings_; }

 private:
  // A row: title and description on the left, the control on the right.
  struct SettingRow {
    Gtk::Box box{Gtk::ORIENTATION_HORIZONTAL, 12};
    Gtk::Box texts{Gtk::ORIENTATION_VERTICAL, 2};
    Gtk::Label title;
    Gtk::Label description;
    const char* titleKey;
    const char* descriptionKey;
  };

  void build();
  Gtk::Box& row(SettingRow& r, const char* titleKey, const char* descriptionKey, Gtk::Widget& control);
  Gtk::Label& sectionHeader(Gtk::Label& label);
  void showValues();
  void readFields();
  void updateVisibility();

  AcceleratorSettings settings_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label title_, subtitle_, localProxy_, sharing_, pac_;
  SettingRow httpRow_, socksRow_, sharingRow_, shareIpRow_, sharePortRow_, authRow_, userRow_,
      passwordRow_, pacRow_;
  Gtk::Entry httpPort_, socksPort_, sharePort_, shareUser_, sharePassword_;
  ui::ToggleSwitch sharingSwitch_, authSwitch_, pacSwitch_;
  ui::Dropdown shareAddress_;
  Gtk::Box shareOptions_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box authOptions_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Button save_;
  std::vector<SettingRow*> rows_;
  bool showing_ = false;  // the fields are being filled from the values, not edited
};

}  // namespace corvelo
