#include "lib/screens/toolbox/page_header.h"

namespace corvelo {

PageHeader::PageHeader(const std::string& name) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4) {
  title_.set_name(name + ".title");
  title_.get_style_context()->add_class("toolbox-title");
  subtitle_.set_line_wrap(true);
  subtitle_.get_style_context()->add_class("dim-label");
  for (Gtk::Label* label : {&title_, &subtitle_}) {
    label->set_xalign(0);
    pack_start(*label, Gtk::PACK_SHRINK);
  }
}

void PageHeader::setTexts(const std::string& title, const std::string& subtitle) {
  title_.set_text(title);
  subtitle_.set_text(subtitle);
}

}  // namespace corvelo
