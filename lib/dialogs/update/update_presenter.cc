/*
 * Implements UpdatePresenter for the GTK shell. Each dialog request spawns a coroutine that builds
 * the dialog and holds it until showAndWait ends, so the caller returns at once and several
 * dialogs can be open together. Notices become snackbars, and endApp awaits the injected closer
 * when one was given.
 */
#include "lib/dialogs/update/update_presenter.h"

#include "lib/dialogs/update/alert_dialog.h"
#include "lib/dialogs/update/update_dialog.h"
#include "lib/ui/snackbar.h"

namespace corvelo {
namespace {

// Each dialog lives in the coroutine that waits for it; several may stack.
template <typename Dialog, typename... Args>
Task<void> runDialog(Args... args) {
  // The arguments were taken by value into the coroutine frame, so the offer and handler stay
  // valid after the caller's references are gone.
  auto dialog = std::make_unique<Dialog>(std::move(args)...);
  co_await dialog->showAndWait();
}

class DialogUpdatePresenter : public UpdatePresenter {
 public:
  explicit DialogUpdatePresenter(std::function<Task<void>()> endApp) : endApp_(std::move(endApp)) {}

  void showUpdateDialog(const UpdateOffer& offer, ControlHandler onControl) override {
    // The handler is moved into the dialog, which calls it for each control.
    spawn(runDialog<UpdateDialog>(offer, std::move(onControl)));
  }

  void showAlert(const std::string& sourceUrl) override { spawn(runDialog<AlertDialog>(sourceUrl)); }

  void showNotice(UpdateNoticeKind kind, const std::string& title, const std::string& message,
                  Duration duration) override {
    // Only the error kind maps to an error snackbar; every other kind shows as info.
    ui::showSnackbar({kind == UpdateNoticeKind::error ? ui::SnackbarKind::error : ui::SnackbarKind::info, title,
                      message, duration});
  }

  Task<void> endApp() override {
    // Without a closer this finishes at once, and the app is not ended.
    if (endApp_) co_await endApp_();
  }

 private:
  std::function<Task<void>()> endApp_;
};

}  // namespace

std::shared_ptr<UpdatePresenter> makeDialogUpdatePresenter(std::function<Task<void>()> endApp) {
  return std::make_shared<DialogUpdatePresenter>(std::move(endApp));
}

}  // namespace corvelo
