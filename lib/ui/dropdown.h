#pragma once
// A drop-down list of choices, each an id and a shown text. signalSelected fires for the
// user's choices only, not for select() or setItems(), so a view can show its state
// without echoing it back:
//
//   ui::Dropdown language_;
//   language_.set_name("settings.language");
//   language_.setItems({{"en_US", englishName}, {"de_DE", germanName}});  // in applyTexts()
//   language_.select(controller.currentLocale());
//   language_.signalSelected().connect([this](const std::string& id) { ... });

#include <gtkmm.h>

#include <string>
#include <vector>

namespace corvelo::ui {

class Dropdown : public Gtk::ComboBoxText {
 public:
  struct Item {
    std::string id;
    std::string text;
  };

  Dropdown();

  // Replaces the choices, keeping the selected id when it is still offered.
  void setItems(const std::vector<Item>& items);
  void select(const std::string& id);
  // "" when nothing is selected.
  std::string selectedId() const;

  sigc::signal<void(const std::string&)>& signalSelected() { return selected_; }

 private:
  void on_changed() override;

  bool quiet_ = false;
  sigc::signal<void(const std::string&)> selected_;
};

}  // namespace corvelo::ui
