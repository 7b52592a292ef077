/*
 * Lays out a horizontal row with a wrapping title that takes the free width and a close button
 * packed at the end, and names both widgets from one prefix.
 */
#include "lib/dialogs/dialog_title_row.h"

#include "lib/ui/control_names.h"

namespace corvelo {

DialogTitleRow::DialogTitleRow(const std::string& namePrefix) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8) {
  get_style_context()->add_class("dialog-title-row");
  title_.set_name(namePrefix + ".title");
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  title_.get_style_context()->add_class("dialog-title");
  close_.setName(namePrefix + ".close");
  // The button stays at the top when the title wraps over several lines.
  close_.set_valign(Gtk::ALIGN_START);
  pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  pack_end(close_, Gtk::PACK_SHRINK);
}

void DialogTitleRow::placeAtTopOf(Gtk::Box& content) {
  set_border_width(12);
  content.pack_start(*this, Gtk::PACK_SHRINK);
  content.pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
}

void DialogTitleRow::setTexts(const std::string& title, const std::string& closeTooltip) {
  title_.set_text(title);
  // An empty title hides the label, leaving only the close button.
  title_.set_visible(!title.empty());
  close_.setTooltipText(closeTooltip);
}

}  // namespace corvelo
