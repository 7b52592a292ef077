/*
 * Builds the about page as one scrolled column: a title, then a centred icon, name, version and
 * rights line, then four title-and-text sections. The last section's title shares a row with a
 * copy button. Every translated string is set in applyTexts, which the constructor calls last so
 * the page starts filled in.
 */
#include "lib/screens/settings/about_page_view.h"

#include "lib/core/log.h"
#include "lib/ui/control_names.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/asset_bundle.h"

namespace corvelo {

// Each section gets its title and content keys here. Its two labels start empty and receive their
// text only in applyTexts.
AboutPageView::AboutPageView()
    : PageView("about-page", "settings.about"),
      sections_{{"settings.about.app_description.title", "settings.about.app_description.content", {}, {}},
                {"settings.about.features.title", "settings.about.features.content", {}, {}},
                {"settings.about.privacy_policy.title", "settings.about.privacy_policy.content", {}, {}},
                {"settings.about.contact_us.title", "settings.about.contact_us.content", {}, {}}} {
  column_.set_margin_start(24);
  column_.set_margin_end(24);
  column_.set_margin_top(24);
  column_.set_margin_bottom(24);
  title_.set_xalign(0);
  title_.get_style_context()->add_class("about-title");
  column_.pack_start(title_, Gtk::PACK_SHRINK);

  // The icon is scaled to fit 100 by 100 with its aspect ratio kept. If the file cannot be read,
  // the error is logged and the image stays empty, while the size request below still reserves the
  // space.
  const auto iconFile = AssetBundle::root() / "assets/icons/Icon-mac-128.png";
  try {
    icon_.set(Gdk::Pixbuf::create_from_file(iconFile.string(), 100, 100, true));
  } catch (const Glib::Error& e) {
    logLine("The app icon could not be loaded: " + std::string(e.what()));
  }
  icon_.set_size_request(100, 100);
  name_.set_text("Corvelo");
  name_.get_style_context()->add_class("about-name");
  version_.get_style_context()->add_class("about-version");
  copyright_.get_style_context()->add_class("about-copyright");
  for (Gtk::Widget* centred : std::initializer_list<Gtk::Widget*>{&icon_, &name_, &version_, &copyright_}) {
    centred->set_halign(Gtk::ALIGN_CENTER);
    column_.pack_start(*centred, Gtk::PACK_SHRINK);
  }

  for (auto& section : sections_) {
    section.title.set_xalign(0);
    section.title.get_style_context()->add_class("about-section-title");
    section.content.set_xalign(0);
    section.content.set_line_wrap(true);
    section.content.set_selectable(true);
    section.content.get_style_context()->add_class("about-section-content");
    // Only the fourth section's title is packed into a row with the copy button, which sits at
    // that row's end.
    if (&section == &sections_[3]) {
      auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
      header->pack_start(section.title, Gtk::PACK_EXPAND_WIDGET);
      header->pack_end(copy_, Gtk::PACK_SHRINK);
      column_.pack_start(*header, Gtk::PACK_SHRINK);
    } else {
      column_.pack_start(section.title, Gtk::PACK_SHRINK);
    }
    column_.pack_start(section.content, Gtk::PACK_SHRINK);
  }
  copy_.setName("settings.about.copy");
  // The clipboard gets the fourth section's content translated at click time, so it is in whatever
  // language is current then.
  copy_.signal_clicked().connect([this] {
    Gtk::Clipboard::get()->set_text(tr(sections_[3].contentKey));
  });

  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(column_);
  pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  applyTexts();
}

void AboutPageView::applyTexts() {
  title_.set_text(tr("settings.about.title"));
  // The version number is fixed in code; only the word before it is translated.
  version_.set_text(tr("settings.about.version") + " 2.2.0");
  copyright_.set_text(tr("settings.about.copyright"));
  for (auto& section : sections_) {
    section.title.set_text(tr(section.titleKey));
    section.content.set_text(tr(section.contentKey));
  }
  copy_.setTooltipText(tr("settings.about.copy_tooltip"));
}

}  // namespace corvelo
