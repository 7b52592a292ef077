#include "lib/ui/modal_dialog.h"

#include "lib/core/async/scheduler.h"
#include "lib/ui/main_window.h"

namespace corvelo::ui {

// The suspended caller and, once given, the answer. The caller resumes from the scheduler,
// never inside the response signal, so it may destroy the dialog.
struct ModalDialog::Wait {
  std::coroutine_handle<> caller;
  std::optional<int> response;

  bool await_ready() const noexcept { return response.has_value(); }
  void await_suspend(std::coroutine_handle<> handle) noexcept { caller = handle; }
  int await_resume() const noexcept { return *response; }
};

ModalDialog::ModalDialog(const std::string& title, int width, int height) {
  set_title(title);
  set_modal(true);
  set_default_size(width, height);
  set_size_request(width, height);
  set_resizable(false);
  set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  if (auto* parent = mainWindow()) set_transient_for(*parent);
  get_style_context()->add_class("modal-dialog");
  body_.set_spacing(get_content_area()->get_spacing());
  notices_.add(body_);
  get_content_area()->pack_start(notices_, Gtk::PACK_EXPAND_WIDGET);
  notices_.set_name("dialog.snackbar_host");
  notices_.set_visible(true);
  body_.show();
}

ModalDialog::~ModalDialog() {
  // A dialog dropped while a caller waits answers it as closed, so no coroutine hangs.
  if (waiter_) close(Gtk::RESPONSE_DELETE_EVENT);
}

Task<int> ModalDialog::showAndWait() {
  auto wait = std::make_shared<Wait>();
  waiter_ = wait;
  show_all();
  present();
  struct Awaiter {
    std::shared_ptr<Wait> wait;
    bool await_ready() const noexcept { return wait->await_ready(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { wait->await_suspend(handle); }
    int await_resume() const noexcept { return wait->await_resume(); }
  };
  Awaiter awaiter{wait};
  co_return co_await awaiter;
}

void ModalDialog::close(int response) {
  auto wait = std::move(waiter_);
  hide();
  if (!wait || wait->response) return;
  wait->response = response;
  if (!wait->caller) return;
  currentScheduler().schedule(Duration(0), [wait] { wait->caller.resume(); });
}

void ModalDialog::on_response(int response) {
  close(response);
}

}  // namespace corvelo::ui
