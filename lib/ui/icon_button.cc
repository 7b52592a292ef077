#include "lib/ui/icon_button.h"

#include "lib/core/log.h"
#include "lib/ui/tooltip.h"

namespace corvelo::ui {

IconButton::IconButton(const std::string& iconName, int pixelSize) : pixelSize_(pixelSize) {
  setIconName(iconName);
  setUp();
}

IconButton::IconButton(const ImageFile& imageFile, int size) : pixelSize_(size) {
  try {
    image_.set(Gdk::Pixbuf::create_from_file(imageFile.path.string(), size, size, true));
  } catch (const Glib::Error& e) {
    logLine("Icon could not be loaded: " + imageFile.path.string() + ": " + std::string(e.what()));
    image_.set_size_request(size, size);
  }
  setUp();
}

void IconButton::setUp() {
  set_image(image_);
  set_always_show_image(true);
  set_relief(Gtk::RELIEF_NONE);
  get_style_context()->add_class("icon-button");
}

void IconButton::setTooltipText(const std::string& text) {
  setIconTooltip(*this, text);
}

void IconButton::setIconName(const std::string& iconName) {
  // Setting an icon makes the image measure itself and its window lay out again; views set
  // their icons again at every redraw, mostly to the same one.
  if (image_.get_storage_type() == Gtk::IMAGE_ICON_NAME && image_.property_icon_name().get_value() == iconName &&
      image_.property_pixel_size().get_value() == pixelSize_)
    return;
  image_.set_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
  image_.set_pixel_size(pixelSize_);
}

}  // namespace corvelo::ui
