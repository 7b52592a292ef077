/*
 * Lays the formatting buttons out by hand in a fixed container. On each allocation it works out
 * how many 40-pixel slots fit, places those buttons left to right, hides the rest and puts the
 * "more" button in the next slot, whose menu holds entries for the hidden buttons. Buttons and
 * menu entries both call onFormat_ with the button's prefix and suffix, and only while enabled_ is
 * set. menuBuiltFor_ remembers which split the menu was built for, so the menu is built again only
 * when shown_ changes or applyTexts forces it.
 */
#include "lib/screens/markdown_editor/markdown_toolbar.h"

#include "lib/ui/container_children.h"
#include "lib/ui/control_names.h"
#include "lib/ui/tooltip.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

// Height requested for each overflow menu entry, to give it a comfortable touch target.
constexpr int kMenuEntryHeight = 48;

void setFace(Gtk::Button& button, const FormatButton& format) {
  // Icon buttons get a 16-pixel themed image that shows even where the settings hide button
  // images; the others get a label with their glyph. Both are managed, so the button owns them.
  if (!format.icon.empty()) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(std::string(format.icon), Gtk::ICON_SIZE_BUTTON);
    image->set_pixel_size(16);
    button.set_image(*image);
    button.set_always_show_image(true);
  } else {
    auto* glyph = Gtk::make_managed<Gtk::Label>(std::string(format.glyph));
    glyph->get_style_context()->add_class("markdown-toolbar-glyph");
    button.add(*glyph);
  }
}

}  // namespace

MarkdownToolbar::MarkdownToolbar(OnFormat onFormat) : onFormat_(std::move(onFormat)) {
  set_name("markdown_editor.toolbar");
  get_style_context()->add_class("markdown-toolbar");
  // Every child is put at 0,0; its real place is given in on_size_allocate.
  for (size_t i = 0; i < kFormatButtonCount; ++i) {
    const FormatButton& format = formatButtons()[i];
    Gtk::Button& button = buttons_[i];
    setFace(button, format);
    button.set_relief(Gtk::RELIEF_NONE);
    button.set_focus_on_click(false);  // the editor keeps its selection
    button.get_style_context()->add_class("icon-button");
    button.set_name("markdown_editor.toolbar." + std::string(format.name));
    // The index is captured by value and the prefix is looked up at click time; the table is
    // static, so its views are still valid then.
    button.signal_clicked().connect([this, i] {
      // setEnabled makes the row buttons insensitive, but menu entries are not touched, so this
      // check is what stops them while disabled.
      if (enabled_) onFormat_(formatButtons()[i].prefix, formatButtons()[i].suffix);
    });
    put(button, 0, 0);
  }
  moreIcon_.set_from_icon_name("view-more-horizontal-symbolic", Gtk::ICON_SIZE_BUTTON);
  more_.set_image(moreIcon_);
  more_.set_relief(Gtk::RELIEF_NONE);
  more_.set_focus_on_click(false);
  more_.set_name("markdown_editor.toolbar.more");
  more_.set_popup(menu_);
  put(more_, 0, 0);
  // applyTexts also builds the menu the first time, since menuBuiltFor_ starts at a value shown_
  // can never take.
  applyTexts();
}

void MarkdownToolbar::setEnabled(bool enabled) {
  enabled_ = enabled;
  // Only the row buttons lose sensitivity; the more button stays usable, and its entries depend on
  // the enabled_ check in their handlers.
  for (auto& button : buttons_) button.set_sensitive(enabled);
}

void MarkdownToolbar::applyTexts() {
  for (size_t i = 0; i < kFormatButtonCount; ++i)
    ui::setIconTooltip(buttons_[i], tr(formatButtons()[i].tooltipKey));
  ui::setIconTooltip(more_, tr("markdown.markdown_toolbar.more"));
  // No split can show 14 buttons, so this value makes rebuildMenu build again with the newly
  // translated labels.
  menuBuiltFor_ = kFormatButtonCount + 1;
  rebuildMenu();
}

void MarkdownToolbar::rebuildMenu() {
  // Nothing changes when the split is the one the menu already holds, so calling this after every
  // allocation costs little.
  if (menuBuiltFor_ == shown_) return;
  menuBuiltFor_ = shown_;
  ui::deleteChildren(menu_);
  // Entries start at the first hidden button: with 3 buttons shown, the menu holds the other 10 in
  // table order.
  for (size_t i = shown_; i < kFormatButtonCount; ++i) {
    const FormatButton& format = formatButtons()[i];
    auto* item = Gtk::make_managed<Gtk::MenuItem>();
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* face = Gtk::make_managed<Gtk::Button>();
    setFace(*face, format);
    face->set_relief(Gtk::RELIEF_NONE);
    face->set_can_focus(false);
    face->set_sensitive(false);  // the entry acts, the button only shows its face
    row->pack_start(*face, Gtk::PACK_SHRINK);
    row->pack_start(*Gtk::make_managed<Gtk::Label>(tr(format.tooltipKey)), Gtk::PACK_SHRINK);
    item->add(*row);
    item->set_size_request(-1, kMenuEntryHeight);
    ui::nameControl(*item, "markdown_editor.toolbar.menu." + std::string(format.name),
                    tr(format.tooltipKey));
    item->signal_activate().connect([this, i] {
      if (enabled_) onFormat_(formatButtons()[i].prefix, formatButtons()[i].suffix);
    });
    menu_.append(*item);
  }
  // The new entries are created hidden, so the menu shows them all here.
  menu_.show_all();
}

Gtk::SizeRequestMode MarkdownToolbar::get_request_mode_vfunc() const {
  // The toolbar's height does not depend on its width, since the buttons only move to the menu.
  return Gtk::SIZE_REQUEST_CONSTANT_SIZE;
}

void MarkdownToolbar::get_preferred_width_vfunc(int& minimum, int& natural) const {
  // Any width will do: what does not fit goes to the menu. The buttons are asked all the
  // same, as GTK wants of every widget it allocates.
  int childMin = 0, childNatural = 0;
  for (const auto& button : buttons_) button.get_preferred_width(childMin, childNatural);
  more_.get_preferred_width(childMin, childNatural);
  // One slot is the minimum width; the natural width is all 13 in a row, 520 pixels.
  minimum = kFormatButtonWidth;
  natural = kFormatButtonWidth * static_cast<int>(kFormatButtonCount);
}

void MarkdownToolbar::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  int childMin = 0, childNatural = 0;
  // The height is the tallest row button's; the more button is asked, so GTK is satisfied, but it
  // is not counted.
  for (const auto& button : buttons_) {
    button.get_preferred_height(childMin, childNatural);
    minimum = std::max(minimum, childMin);
    natural = std::max(natural, childNatural);
  }
  more_.get_preferred_height(childMin, childNatural);
}

void MarkdownToolbar::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  // The width makes no difference to the height.
  get_preferred_height_vfunc(minimum, natural);
}

void MarkdownToolbar::on_size_allocate(Gtk::Allocation& allocation) {
  // The widget records its own area first; GTK needs this of any widget that overrides
  // size_allocate.
  set_allocation(allocation);
  // Example: a width of 200 shows 5 buttons.
  shown_ = visibleFormatButtons(allocation.get_width());
  for (size_t i = 0; i < kFormatButtonCount; ++i) {
    Gtk::Button& button = buttons_[i];
    const bool shown = i < shown_;
    // Child visibility hides a button without changing its visible flag, so it comes back when the
    // toolbar gets wider.
    button.set_child_visible(shown);
    if (!shown) continue;
    Gtk::Allocation place(allocation.get_x() + static_cast<int>(i) * kFormatButtonWidth,
                          allocation.get_y(), kFormatButtonWidth, allocation.get_height());
    button.size_allocate(place);
  }
  // The more button is shown only when some button does not fit; with 5 shown it sits at x + 200.
  more_.set_child_visible(shown_ < kFormatButtonCount);
  if (shown_ < kFormatButtonCount) {
    Gtk::Allocation place(allocation.get_x() + static_cast<int>(shown_) * kFormatButtonWidth,
                          allocation.get_y(), kFormatButtonWidth, allocation.get_height());
    more_.size_allocate(place);
  }
  // Runs after shown_ is updated, so the menu matches the buttons just hidden.
  rebuildMenu();
}

}  // namespace corvelo
