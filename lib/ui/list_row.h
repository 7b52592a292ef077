#pragma once
// A row of a Gtk::ListBox: an optional leading widget (icon, flag), a title with an optional
// subtitle under it, and an optional trailing widget (switch, button, value):
//
//   auto* row = Gtk::make_managed<ui::ListRow>("servers.row." + id, name, location);
//   row->setTrailing(*Gtk::make_managed<Gtk::Label>(latency));
//   list_.add(*row);   // rows are named for the tests

#include <gtkmm.h>

#include <string>

namespace corvelo::ui {

class ListRow : public Gtk::ListBoxRow {
 public:
  ListRow(const std::string& widgetName, const std::string& title, const std::string& subtitle = "");

  void setTitle(const std::string& title);
  void setSubtitle(const std::string& subtitle);
  // Puts a (managed) widget before the texts or after them, replacing the previous one.
  void setLeading(Gtk::Widget& widget);
  void setTrailing(Gtk::Widget& widget);

  std::string title() const { return title_.get_text(); }

 private:
  void place(Gtk::Widget*& slot, Gtk::Widget& widget, bool atStart);

  Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label title_;
  Gtk::Label subtitle_;
  Gtk::Widget* leading_ = nullptr;
  Gtk::Widget* trailing_ = nullptr;
};

}  // namespace corvelo::ui
