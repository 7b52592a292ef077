#pragma once
// The update dialog: title and close button, the new version, its description in a shaded
// scrolling box, and the later and update-now buttons. What each control does is the update
// service's rule (onDialogControl); the window's own close counts as the close button.

#include <gtkmm.h>

#include "lib/dialogs/dialog_title_row.h"
#include "lib/services/shell/update_service.h"
#include "lib/ui/locale_follower.h"
#include "lib/ui/modal_dialog.h"

namespace corvelo {

class UpdateDialog : public ui::ModalDialog {
 public:
  UpdateDialog(UpdateOffer offer, UpdatePresenter::ControlHandler onControl);

  void applyTexts();
  Gtk::Button& closeButton() { return header_.closeButton(); }
  Gtk::Button& laterButton() { return later_; }
  Gtk::Button& updateNowButton() { return updateNow_; }
  const UpdateOffer& offer() const { return offer_; }

 private:
  void on_response(int response) override;
  void control(UpdateDialogControl control);

  UpdateOffer offer_;
  UpdatePresenter::ControlHandler onControl_;
  DialogTitleRow header_{"update_dialog"};
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Image icon_;
  Gtk::Label version_;
  Gtk::ScrolledWindow messageScroll_;
  Gtk::Label message_;
  Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Button later_;
  Gtk::Button updateNow_;
  ui::LocaleFollower texts_{[this] { applyTexts(); }};
};

}  // namespace corvelo
