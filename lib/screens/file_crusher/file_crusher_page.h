#pragma once

#include <gtkmm.h>

#include <set>
#include <string>

#include "lib/screens/file_crusher/file_crusher_page_state.h"
#include "lib/ui/after_signal.h"
#include "lib/ui/page_view.h"
#include "lib/ui/progress.h"

namespace corvelo {

// The shredder's view: the chosen files or folder, the level, and the run's progress.
class FileCrusherPage : public ui::PageView {
 public:
  FileCrusherPage();
  void applyTexts() override;

 private:
  void redraw();
  // The selection's and the levels' rows, made anew after the signal that changed them.
  void fillLists();
  void fillSelection();
  void fillLevels();
  Task<void> selectFiles();
  Task<void> selectFolder();
  Task<void> confirmAndStart();

  FileCrusherPageState state_;
  // Paths that came from the folder dialog, so the list needs no look at the disk.
  std::set<std::string> chosenFolders_;
  Gtk::Stack stack_;
  Gtk::ScrolledWindow mainScroll_;
  Gtk::Box main_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Label title_;
  Gtk::Label description_;
  Gtk::Box choosers_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Button selectFiles_;
  Gtk::Button selectFolder_;
  Gtk::ListBox selection_;
  Gtk::Label nothingSelected_;
  Gtk::Label levelTitle_;
  Gtk::ListBox levels_;
  Gtk::Button start_;
  Gtk::Box progressView_{Gtk::ORIENTATION_VERTICAL, 12};
  ui::ProgressIndicator spinner_{32};
  Gtk::Label status_;
  Gtk::ProgressBar bar_;
  Gtk::Label percent_;
  Gtk::Label timeLeft_;
  Gtk::Label warning_;
  Gtk::Button stop_;
  ui::RebuildAfterSignal lists_{[this] { fillLists(); }};
};

}  // namespace corvelo
