#include <gtest/gtest.h>

#include "gtk_test_base.h"
#include "lib/core/async/run_until_done.h"
#include "lib/core/async/timer.h"
#include "lib/ui/confirm_dialog.h"
#include "lib/ui/control_names.h"
#include "lib/ui/main_window.h"
#include "lib/ui/outside_click.h"
#include "lib/ui/snackbar.h"

namespace corvelo::ui {
namespace {

class DialogsTest : public testing::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped()) return;
    window = std::make_unique<Gtk::Window>();
    setMainWindow(window.get());
  }
  void TearDown() override { setMainWindow(nullptr); }

  VirtualTime time;
  std::unique_ptr<Gtk::Window> window;
};

TEST_F(DialogsTest, ModalDialogIsSizedTransientAndAnswersItsResponse) {
  ModalDialog dialog("About", 520, 300);
  EXPECT_EQ(dialog.get_transient_for(), window.get());
  EXPECT_TRUE(dialog.get_modal());
  int width = 0, height = 0;
  dialog.get_size_request(width, height);
  EXPECT_EQ(width, 520);
  EXPECT_EQ(height, 300);

  auto wait = dialog.showAndWait();
  EXPECT_TRUE(dialog.get_visible());
  EXPECT_FALSE(wait.done());
  auto closing = Timer::oneShot(Duration(100), [&] { dialog.response(7); });
  EXPECT_EQ(runUntilDone(std::move(wait)), 7);
  EXPECT_FALSE(dialog.get_visible());
  EXPECT_FALSE(dialog.waiting());
}

// A click on the window under a modal dialog reaches the dialog (GTK's modality); one that
// closes on outside clicks answers closed, a click inside it does not.
TEST_F(DialogsTest, AClickOnTheWindowUnderneathClosesADialogThatAsksForIt) {
  window->set_default_size(300, 200);
  window->show_all();
  for (bool closing : {true, false}) {
    SCOPED_TRACE(closing);
    ModalDialog dialog("Examples", 200, 100);
    if (closing) closeOnOutsideClick(dialog);
    auto wait = dialog.showAndWait();
    testing::pressOn(dialog);
    runPending();
    EXPECT_FALSE(wait.done()) << "a click inside";
    testing::pressOn(*window);
    runPending();
    EXPECT_EQ(wait.done(), closing);
    if (closing) {
      EXPECT_EQ(runUntilDone(std::move(wait)), Gtk::RESPONSE_DELETE_EVENT);
    } else {
      dialog.close(Gtk::RESPONSE_CANCEL);
      EXPECT_EQ(runUntilDone(std::move(wait)), Gtk::RESPONSE_CANCEL);
    }
  }
}

// A notice raised while a modal dialog is shown appears inside the dialog, whole, and not
// at the bottom of the window beneath it; once the dialog is closed (even before it is
// dropped) the window's host has the notices again.
TEST_F(DialogsTest, ANoticeOverAModalDialogShowsWholeInsideIt) {
  SnackbarHost windowHost;
  window->add(windowHost);
  window->set_default_size(900, 700);
  window->show_all();
  ModalDialog dialog("Settings", 420, 300);
  auto wait = dialog.showAndWait();
  auto* dialogHost = findControl<SnackbarHost>(dialog, "dialog.snackbar_host");
  ASSERT_NE(dialogHost, nullptr);
  const std::string message =
      "The e-mail could not be changed: the address is used by another account already, so "
      "pick another one or sign in with that account instead.";
  showSnackbar({SnackbarKind::error, "Error", message});
  EXPECT_TRUE(dialogHost->showing());
  EXPECT_FALSE(windowHost.showing());
  EXPECT_EQ(dialogHost->shownMessage(), message);

  // Laid out, the bar lies within the dialog, which keeps its width for the long text.
  auto* bar = findControlWidget(*dialogHost, "app.snackbar");
  ASSERT_NE(bar, nullptr);
  // Real frames lay it out; virtual time stays, so the notice is not timed out meanwhile.
  auto* revealer = dynamic_cast<Gtk::Revealer*>(bar->get_parent());
  ASSERT_NE(revealer, nullptr);
  for (int frame = 0; frame < 300 && !(revealer->get_child_revealed() && bar->get_mapped());
       ++frame) {
    drainEvents();
    g_usleep(10000);
  }
  EXPECT_TRUE(dialogHost->showing());
  int x = -1, y = -1;
  ASSERT_TRUE(bar->translate_coordinates(dialog, 0, 0, x, y));
  EXPECT_GE(x, 0);
  EXPECT_GE(y, 0);
  EXPECT_LE(x + bar->get_allocated_width(), dialog.get_allocated_width());
  EXPECT_LE(y + bar->get_allocated_height(), dialog.get_allocated_height());
  EXPECT_EQ(dialog.get_allocated_width(), 420);

  dialog.close(Gtk::RESPONSE_CLOSE);
  runUntilDone(std::move(wait));
  showSnackbar({SnackbarKind::info, "Saved"});
  EXPECT_EQ(windowHost.shownTitle(), "Saved");
  EXPECT_EQ(dialogHost->shownTitle(), "Error");
  window->remove();
}

TEST_F(DialogsTest, ADialogDroppedWhileAwaitedAnswersClosed) {
  auto dialog = std::make_unique<ModalDialog>("Gone", 200, 100);
  auto wait = dialog->showAndWait();
  dialog.reset();
  EXPECT_EQ(runUntilDone(std::move(wait)), Gtk::RESPONSE_DELETE_EVENT);
}

TEST_F(DialogsTest, ConfirmAnswersTrueOnlyForTheConfirmButton) {
  struct Case {
    const char* button;
    bool expected;
  } cases[] = {{"confirm_dialog.confirm", true}, {"confirm_dialog.cancel", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    ConfirmRequest request{.title = "Delete", .message = "Delete the note?", .confirmText = "Delete",
                           .cancelText = "Keep", .destructive = true};
    auto answer = confirm(request);
    ConfirmDialog* dialog = nullptr;
    for (auto* toplevel : Gtk::Window::list_toplevels())
      if (auto* d = dynamic_cast<ConfirmDialog*>(toplevel); d && d->get_visible()) dialog = d;
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(accessibleNameOf(dialog->cancelButton()), "Keep");
    EXPECT_TRUE(dialog->confirmButton().get_style_context()->has_class("destructive-action"));
    if (*c.button)
      findControl<Gtk::Button>(*dialog, c.button)->clicked();
    else
      dialog->response(Gtk::RESPONSE_DELETE_EVENT);  // the window's close button
    EXPECT_EQ(runUntilDone(std::move(answer)), c.expected);
  }
}

}  // namespace
}  // namespace corvelo::ui
