/*
 * Lays out a ListBoxRow as a horizontal box: an optional leading widget, a vertical
 * title-and-subtitle box, and an optional trailing widget. setTitle also makes the title the row's
 * accessible name, and setSubtitle hides the subtitle while it is empty. place() puts a widget in
 * a slot, removing and deleting the one it held.
 */
#include "lib/ui/list_row.h"

#include "lib/ui/control_names.h"

namespace corvelo::ui {

ListRow::ListRow(const std::string& widgetName, const std::string& title, const std::string& subtitle) {
  get_style_context()->add_class("list-row");
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  subtitle_.set_xalign(0);
  subtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
  subtitle_.get_style_context()->add_class("secondary-text");
  // Keeps a show_all on the row from showing a subtitle that setSubtitle hid.
  subtitle_.set_no_show_all(true);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  texts_.pack_start(title_, Gtk::PACK_SHRINK);
  texts_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  box_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
  box_.set_margin_start(12);
  box_.set_margin_end(12);
  box_.set_margin_top(6);
  box_.set_margin_bottom(6);
  add(box_);
  set_name(widgetName);
  setTitle(title);
  setSubtitle(subtitle);
}

void ListRow::setTitle(const std::string& title) {
  title_.set_text(title);
  setAccessibleName(*this, title);
}

void ListRow::setSubtitle(const std::string& subtitle) {
  subtitle_.set_text(subtitle);
  subtitle_.set_visible(!subtitle.empty());
}

void ListRow::setLeading(Gtk::Widget& widget) {
  place(leading_, widget, true);
}

void ListRow::setTrailing(Gtk::Widget& widget) {
  place(trailing_, widget, false);
}

void ListRow::place(Gtk::Widget*& slot, Gtk::Widget& widget, bool atStart) {
  if (slot) {
    box_.remove(*slot);
    // A replaced widget is removed and then deleted, so the row owns what its slots hold.
    delete slot;
  }
  slot = &widget;
  widget.set_valign(Gtk::ALIGN_CENTER);
  if (atStart) {
    box_.pack_start(widget, Gtk::PACK_SHRINK);
    // texts_ was packed first; moving the leading widget to index 0 keeps it before the texts.
    box_.reorder_child(widget, 0);
  } else {
    box_.pack_end(widget, Gtk::PACK_SHRINK);
  }
  // Widgets placed after the row is shown would otherwise stay hidden.
  widget.show();
}

}  // namespace corvelo::ui
