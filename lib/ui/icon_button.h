#pragma once
// A button that shows only an icon: a themed icon name (adwaita's symbolic icons) or an
// image file of our assets. Its tooltip is its accessible name.
//
//   ui::IconButton copy_{"edit-copy-symbolic"};
//   copy_.setName("settings.about.copy");                   // in the constructor
//   copy_.setTooltipText(tr(settings.about.copy_tooltip)); // in applyTexts()
//   copy_.signal_clicked().connect([this] { ... });

#include <gtkmm.h>

#include <filesystem>
#include <string>

namespace corvelo::ui {

class IconButton : public Gtk::Button {
 public:
  // A themed icon at pixelSize.
  explicit IconButton(const std::string& iconName, int pixelSize = 16);
  // An image file scaled to size × size: IconButton(IconButton::ImageFile{path}, 100).
  struct ImageFile {
    std::filesystem::path path;
  };
  IconButton(const ImageFile& imageFile, int size);

  void setName(const std::string& widgetName) { set_name(widgetName); }
  void setTooltipText(const std::string& text);
  void setIconName(const std::string& iconName);

  Gtk::Image& image() { return image_; }

 private:
  void setUp();

  Gtk::Image image_;
  int pixelSize_;
};

}  // namespace corvelo::ui
