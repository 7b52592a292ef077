#pragma once

#include <gtkmm.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "lib/core/async/cancel_token.h"
#include "lib/core/async/task.h"
#include "lib/ui/modal_dialog.h"

namespace corvelo {

// A small modal dialog with a spinner above one line of text and a cancel button. Closing it
// (the button, the window's close, Escape) gives up the wait it stands for.
class LoadingDialog : public ui::ModalDialog {
 public:
  LoadingDialog(const std::string& name, const std::string& text);

 private:
  Gtk::Spinner spinner_;
  Gtk::Label text_;
  Gtk::Button cancel_;
};

namespace detail {

template <typename T>
struct LoadingWait {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  LoadingDialog* dialog = nullptr;
};

template <typename T>
Task<void> finishLoading(std::shared_ptr<LoadingWait<T>> wait, Task<T> work) {
  try {
    T value = co_await work;
    wait->value.emplace(std::move(value));
  } catch (...) {
    wait->error = std::current_exception();
  }
  wait->done = true;
  if (wait->dialog) wait->dialog->close(Gtk::RESPONSE_OK);
}

}  // namespace detail

// Shows a loading dialog named `name` while work runs and answers the work's result (or
// rethrows its failure). When the user closes the dialog first, `cancel` fires and the answer
// is none: whatever the work brings later is dropped.
template <typename T>
Task<std::optional<T>> whileLoading(std::string name, std::string text, Task<T> work,
                                    CancelToken cancel) {
  auto wait = std::make_shared<detail::LoadingWait<T>>();
  auto finishing = detail::finishLoading(wait, std::move(work));
  if (!wait->done) {
    auto dialog = std::make_unique<LoadingDialog>(name, text);
    wait->dialog = dialog.get();
    auto shown = dialog->showAndWait();
    co_await shown;
    wait->dialog = nullptr;
  }
  spawn(std::move(finishing));
  if (!wait->done) {
    cancel.cancel();
    co_return std::nullopt;
  }
  if (wait->error) std::rethrow_exception(wait->error);
  co_return std::move(wait->value);
}

}  // namespace corvelo
