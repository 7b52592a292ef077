/*
 * Builds the frame shared by the toolbox dialogs and provides small widget helpers. The
 * constructor places a header (tone icon, title, close button), a divider and the body in the
 * modal dialog's content box, naming parts after the Look's name. The close button closes with
 * RESPONSE_CLOSE and a click outside the dialog also closes it. The helpers return managed widgets
 * that belong to whichever container they are packed into.
 */
#include "lib/screens/toolbox/tool_dialog.h"

#include "lib/ui/control_names.h"
#include "lib/ui/outside_click.h"
#include "lib/utils/app_translations.h"

namespace corvelo {

ToolDialog::ToolDialog(const Look& look) : ModalDialog(look.title, look.width, look.height) {
  set_name(look.name);
  get_style_context()->add_class("toolbox-dialog");
  icon_.set_from_icon_name(look.iconName, Gtk::ICON_SIZE_DIALOG);
  icon_.set_pixel_size(28);
  icon_.get_style_context()->add_class("tone-" + look.tone);
  title_.set_text(look.title);
  // Parts are named from the dialog's name, e.g. "speed_test.title" and "speed_test.close".
  title_.set_name(look.name + ".title");
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.get_style_context()->add_class("toolbox-dialog-title");
  close_.setName(look.name + ".close");
  close_.setTooltipText(tr("network_acceleration.toolbox.close"));
  close_.signal_clicked().connect([this] { close(Gtk::RESPONSE_CLOSE); });
  ui::closeOnOutsideClick(*this);
  header_.pack_start(icon_, Gtk::PACK_SHRINK);
  header_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  // Packed at the end, so the close button stays rightmost even when addToHeader later packs a
  // badge after the title.
  header_.pack_end(close_, Gtk::PACK_SHRINK);
  body_.set_name(look.name + ".body");
  // The body takes all the height left below the header and divider.
  body_.set_vexpand(true);
  Gtk::Box& box = content();
  box.set_spacing(10);
  box.set_border_width(16);
  box.pack_start(header_, Gtk::PACK_SHRINK);
  box.pack_start(divider_, Gtk::PACK_SHRINK);
  box.pack_start(body_, Gtk::PACK_EXPAND_WIDGET);
}

void keepVisibility(std::initializer_list<Gtk::Widget*> widgets) {
  // With no_show_all set, a later show_all on a parent skips these widgets, so their visibility
  // stays under the dialog's state.
  for (Gtk::Widget* widget : widgets) widget->set_no_show_all(true);
}

Gtk::Image& toneIcon(const std::string& iconName, const std::string& tone, int size) {
  // Managed: the caller must pack the returned icon into a container, which then owns it.
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name(iconName, Gtk::ICON_SIZE_DIALOG);
  icon->set_pixel_size(size);
  icon->set_halign(Gtk::ALIGN_CENTER);
  icon->get_style_context()->add_class("tone-" + tone);
  return *icon;
}

Gtk::Label& wrappedLabel(const std::string& text, bool centred) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_line_wrap(true);
  // WRAP_WORD_CHAR breaks inside a word when one is longer than a line, such as a long host name,
  // instead of widening the dialog beyond 60 characters.
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label->set_selectable(true);
  label->set_max_width_chars(60);
  if (centred) {
    label->set_justify(Gtk::JUSTIFY_CENTER);
  } else {
    label->set_xalign(0);
  }
  return *label;
}

}  // namespace corvelo
