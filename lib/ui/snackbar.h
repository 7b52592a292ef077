#pragma once
// Timed notices at the bottom of the window, or of the modal dialog shown over it. The
// window's content sits inside one SnackbarHost (start-up puts it there), each modal dialog's
// in another; pages only call showSnackbar:
//
//   ui::showSnackbar({ui::SnackbarKind::error, tr(common.status.error), error.what()});
//   ui::showSnackbar({.kind = ui::SnackbarKind::success, .title = tr(common.status.success),
//                     .duration = std::chrono::seconds(2)});
//
// A new notice replaces the one shown. The bar is styled by the classes "snackbar" and
// "snackbar-success" / "-error" / "-info" / "-warning" in the UI style sheet.

#include <gtkmm.h>

#include <chrono>
#include <string>

#include "lib/core/async/timer.h"

namespace corvelo::ui {

enum class SnackbarKind { success, error, info, warning };

struct SnackbarMessage {
  SnackbarKind kind = SnackbarKind::info;
  std::string title = {};
  std::string message = {};  // may be empty: then only the title is shown
  std::chrono::milliseconds duration = std::chrono::seconds(4);
};

const char* snackbarKindName(SnackbarKind kind);

class SnackbarHost : public Gtk::Overlay {
 public:
  SnackbarHost();
  ~SnackbarHost() override;

  void show(const SnackbarMessage& message);
  void dismiss();
  // While a notice shows, the content gets room below it for the bar instead of lying under
  // it: for a compact dialog whose last row would be covered.
  void setMakesRoom(bool makesRoom) { makesRoom_ = makesRoom; }

  // What is on screen now, for the views' tests.
  bool showing() const { return revealer_.get_reveal_child(); }
  std::string shownTitle() const { return title_.get_text(); }
  std::string shownMessage() const { return message_.get_text(); }
  SnackbarKind shownKind() const { return kind_; }

  // The host notices go to: the newest one on screen (a dialog's while it is shown), else
  // the newest one that exists.
  static SnackbarHost* current();

 private:
  Gtk::Revealer revealer_;
  Gtk::Box bar_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label title_;
  Gtk::Label message_;
  SnackbarKind kind_ = SnackbarKind::info;
  bool makesRoom_ = false;
  Timer hideTimer_;
};

// Shows the notice on the current host; without one (no window yet) it is written to the log.
void showSnackbar(const SnackbarMessage& message);

}  // namespace corvelo::ui
