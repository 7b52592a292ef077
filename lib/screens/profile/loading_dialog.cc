/*
 * Opens a modal dialog without a close button, with a running spinner beside a wrapped message,
 * and hands back a closer that destroys it.
 */
#include "lib/screens/profile/loading_dialog.h"

#include <memory>

#include "lib/ui/modal_dialog.h"
#include "lib/ui/progress.h"

namespace corvelo {
namespace {

class LoadingDialog : public ui::ModalDialog {
 public:
  explicit LoadingDialog(const std::string& message) : ModalDialog("", 320, 90) {
    set_name("profile.loading");
    // With no close button, only the closer ends the dialog.
    set_deletable(false);
    row_.set_border_width(20);
    row_.pack_start(spinner_, Gtk::PACK_SHRINK);
    message_.set_name("profile.loading.message");
    message_.set_text(message);
    message_.set_line_wrap(true);
    message_.set_xalign(0);
    row_.pack_start(message_, Gtk::PACK_EXPAND_WIDGET);
    content().pack_start(row_, Gtk::PACK_EXPAND_WIDGET);
    spinner_.setRunning(true);
    content().show_all();
  }

 private:
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 16};
  ui::ProgressIndicator spinner_{28};
  Gtk::Label message_;
};

}  // namespace

std::function<void()> showLoadingDialog(const std::string& message) {
  // A shared holder of the one owner makes every copy of the closer act on the same dialog. The
  // first call destroys it, later calls find it null and do nothing, and dropping the last copy
  // destroys it as well.
  auto dialog = std::make_shared<std::unique_ptr<LoadingDialog>>(std::make_unique<LoadingDialog>(message));
  (*dialog)->show_all();
  (*dialog)->present();
  return [dialog] { dialog->reset(); };
}

}  // namespace corvelo
