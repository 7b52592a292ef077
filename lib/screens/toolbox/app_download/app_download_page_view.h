#pragma once

#include <gtkmm.h>

#include <array>
#include <string>

#include "lib/screens/toolbox/app_download/app_download.h"
#include "lib/screens/toolbox/page_header.h"
#include "lib/ui/after_signal.h"
#include "lib/ui/page_view.h"

namespace corvelo {

class QrCodeView;

// The app download page ("app_download"): the header and five tabs (iOS, Android, macOS,
// Windows, other devices) with QR codes, download cards, help texts and the pairing code.
// Every change of its state builds the five tab pages anew; the chosen tab stays.
class AppDownloadPageView : public ui::PageView {
 public:
  explicit AppDownloadPageView(
      AppDownload::Services services = AppDownload::Services::production());
  ~AppDownloadPageView() override;

  void applyTexts() override;
  AppDownload& page() { return page_; }
  Gtk::Notebook& tabs() { return tabs_; }

 private:
  void rebuild();
  Gtk::Box& tabPage(int index, const std::string& heading);
  void buildIos(Gtk::Box& column);
  void buildAndroid(Gtk::Box& column);
  void buildDesktop(Gtk::Box& column, const std::string& system, const std::string& link);
  void buildOtherDevices(Gtk::Box& column);
  Gtk::Box& card(Gtk::Box& column, const std::string& name);
  Gtk::Box& downloadCard(Gtk::Box& column, const std::string& name, const std::string& link);
  Task<void> showDownloadDialog(std::string title, std::string link);

  AppDownload page_;
  PageHeader header_{"app_download"};
  Gtk::Notebook tabs_;
  std::array<Gtk::ScrolledWindow, 5> tabPages_;
  // Each tab page's column; its cards are made with new and deleted at every rebuild.
  std::array<Gtk::Box, 5> columns_;
  std::array<Gtk::Label, 5> tabLabels_;
  // A card's own button (the pairing code's) changes the page, which asks for the cards anew.
  ui::RebuildAfterSignal cards_{[this] { rebuild(); }};
};

}  // namespace corvelo
