/*
 * Runs a native file chooser as an awaitable. runChooser sets the dialog up, connects its response
 * to fill a shared NativeChoice, shows it and suspends until that response. The three public calls
 * choose the action and settings; the folder and save calls keep only the first path and turn a
 * cancelled or empty answer into nullopt.
 */
#include "lib/ui/file_choosers.h"

#include <gtkmm.h>

#include <coroutine>
#include <memory>

#include "lib/core/async/scheduler.h"
#include "lib/ui/main_window.h"

namespace corvelo::ui {
namespace {

// One native dialog and the coroutine that waits for its answer; the caller resumes from the
// scheduler, outside the dialog's signal.
struct NativeChoice {
  Glib::RefPtr<Gtk::FileChooserNative> dialog;
  // Stays nullopt unless the answer is an accept, which callers read as cancelled.
  std::optional<std::vector<std::string>> chosen;
  std::coroutine_handle<> caller;
  // Guards against a second response, and makes await_ready true when the answer comes before the
  // caller suspends.
  bool answered = false;

  bool await_ready() const noexcept { return answered; }
  void await_suspend(std::coroutine_handle<> handle) noexcept { caller = handle; }
  std::optional<std::vector<std::string>> await_resume() { return std::move(chosen); }
};

// The dialog's settings beyond its title and action.
struct ChooserSetup {
  bool multiple = false;
  std::string suggestedName = {};
  std::string extension = {};
};

Task<std::optional<std::vector<std::string>>> runChooser(std::string title,
                                                         Gtk::FileChooserAction action,
                                                         ChooserSetup setup) {
  // Shared between the awaiter in this frame and the response handler.
  auto choice = std::make_shared<NativeChoice>();
  choice->dialog = Gtk::FileChooserNative::create(title, action);
  if (auto* parent = mainWindow()) choice->dialog->set_transient_for(*parent);
  choice->dialog->set_modal(true);
  choice->dialog->set_select_multiple(setup.multiple);
  // Overwrite confirmation and the suggested name apply to saving only.
  if (action == Gtk::FILE_CHOOSER_ACTION_SAVE) {
    choice->dialog->set_do_overwrite_confirmation(true);
    choice->dialog->set_current_name(setup.suggestedName);
  }
  if (!setup.extension.empty()) {
    auto filter = Gtk::FileFilter::create();
    // For extension "txt" the filter is named and matches "*.txt".
    filter->set_name("*." + setup.extension);
    filter->add_pattern("*." + setup.extension);
    choice->dialog->add_filter(filter);
  }
  // The handler lives in the dialog that choice owns, so it holds choice weakly; a strong capture
  // would keep choice alive through its own dialog.
  std::weak_ptr<NativeChoice> weak = choice;
  choice->dialog->signal_response().connect([weak](int response) {
    auto choice = weak.lock();
    if (!choice || choice->answered) return;
    if (response == Gtk::RESPONSE_ACCEPT) {
      std::vector<std::string> paths;
      for (const auto& file : choice->dialog->get_files())
        if (file && !file->get_path().empty()) paths.push_back(file->get_path());
      choice->chosen = std::move(paths);
    }
    choice->answered = true;
    choice->dialog->hide();
    // No caller means the coroutine has not suspended yet; it finds answered set and goes on
    // without a resume. The scheduled lambda keeps choice alive until it resumes.
    if (choice->caller)
      currentScheduler().schedule(Duration(0), [choice] { choice->caller.resume(); });
  });
  choice->dialog->show();
  // Holds choice in the coroutine frame for the whole wait.
  struct Awaiter {
    std::shared_ptr<NativeChoice> choice;
    bool await_ready() const noexcept { return choice->await_ready(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { choice->await_suspend(handle); }
    std::optional<std::vector<std::string>> await_resume() { return choice->await_resume(); }
  };
  Awaiter awaiter{choice};
  co_return co_await awaiter;
}

}  // namespace

Task<std::optional<std::vector<std::string>>> chooseFiles(std::string title, bool multiple) {
  // Open action, with several files allowed only when multiple is set.
  ChooserSetup setup{.multiple = multiple};
  auto chooser = runChooser(std::move(title), Gtk::FILE_CHOOSER_ACTION_OPEN, std::move(setup));
  co_return co_await chooser;
}

Task<std::optional<std::string>> chooseFolder(std::string title) {
  ChooserSetup setup;
  auto chooser = runChooser(std::move(title), Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER, std::move(setup));
  auto chosen = co_await chooser;
  // A cancelled dialog and an accepted answer with no local path both become nullopt.
  if (!chosen || chosen->empty()) co_return std::nullopt;
  co_return chosen->front();
}

Task<std::optional<std::string>> chooseSaveFile(std::string title, std::string suggestedName,
                                                std::string extension) {
  ChooserSetup setup{.suggestedName = std::move(suggestedName), .extension = std::move(extension)};
  auto chooser = runChooser(std::move(title), Gtk::FILE_CHOOSER_ACTION_SAVE, std::move(setup));
  auto chosen = co_await chooser;
  if (!chosen || chosen->empty()) co_return std::nullopt;
  // Only the first path is answered; the save dialog allows one file.
  co_return chosen->front();
}

}  // namespace corvelo::ui
