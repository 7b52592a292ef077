/*
 * Shows a centred failure notice: an icon, a title, an optional wrapped text and a retry button.
 * Widgets are named after the given prefix so each instance can be found by name.
 */
#include "lib/screens/text_storage/load_failed_view.h"

#include "lib/ui/control_names.h"
#include "lib/utils/app_translations.h"

namespace corvelo {

LoadFailedView::LoadFailedView(const std::string& name, const std::string& iconName)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8) {
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  icon_.set_from_icon_name(iconName, Gtk::ICON_SIZE_DIALOG);
  title_.get_style_context()->add_class("text-storage-failed-title");
  text_.set_name(name + ".failure");
  text_.set_line_wrap(true);
  // Excluded from show_all, so the text appears only when setFailure gives it a non-empty value.
  text_.set_no_show_all(true);
  retry_.set_name(name + ".retry");
  retry_.set_halign(Gtk::ALIGN_CENTER);
  for (Gtk::Widget* widget : std::initializer_list<Gtk::Widget*>{&icon_, &title_, &text_, &retry_})
    pack_start(*widget, Gtk::PACK_SHRINK);
  applyTexts();
}

void LoadFailedView::setFailure(const std::string& title, const std::string& text) {
  title_.set_text(title);
  text_.set_text(text);
  // An empty text hides the label, leaving only the title above the retry button.
  text_.set_visible(!text.empty());
}

void LoadFailedView::applyTexts() {
  // The button's label and its accessible name use the same translation.
  retry_.set_label(tr("text_storage.retry"));
  ui::setAccessibleName(retry_, tr("text_storage.retry"));
}

}  // namespace corvelo
