#pragma once
// The formatting toolbar: as many of the 13 buttons as fit, 40 wide each, and the rest in
// the overflow menu. Buttons are named "markdown_editor.toolbar.<name>", the menu's entries
// "markdown_editor.toolbar.menu.<name>".

#include <gtkmm.h>

#include <array>
#include <functional>
#include <string_view>

#include "lib/screens/markdown_editor/markdown_format.h"
#include "lib/ui/icon_button.h"

namespace corvelo {

class MarkdownToolbar : public Gtk::Fixed {
 public:
  using OnFormat = std::function<void(std::string_view prefix, std::string_view suffix)>;

  explicit MarkdownToolbar(OnFormat onFormat);

  void setEnabled(bool enabled);
  void applyTexts();
  // How many buttons the last layout showed in the row.
  size_t shownButtons() const { return shown_; }
  Gtk::MenuButton& moreButton() { return more_; }
  Gtk::Menu& menu() { return menu_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void rebuildMenu();

  OnFormat onFormat_;
  std::array<Gtk::Button, kFormatButtonCount> buttons_;
  Gtk::MenuButton more_;
  Gtk::Image moreIcon_;
  Gtk::Menu menu_;
  bool enabled_ = true;
  size_t shown_ = kFormatButtonCount;
  size_t menuBuiltFor_ = kFormatButtonCount + 1;
};

}  // namespace corvelo
