/*
 * Drives SnackbarHost through the free showSnackbar. The newest live host takes each notice, and a
 * shown notice stays until its own duration ends on VirtualTime. Its kind becomes the bar's one
 * "snackbar-<kind>" style class, and with no host at all the notice is written to stderr.
 */
#include <gtest/gtest.h>

#include "gtk_test_base.h"
#include "lib/core/async/run_until_done.h"
#include "lib/ui/control_names.h"
#include "lib/ui/snackbar.h"

namespace corvelo::ui {
namespace {

using SnackbarTest = testing::GtkTest;

TEST_F(SnackbarTest, ShowsColouredByKindAndHidesAfterItsDuration) {
  VirtualTime time;
  SnackbarHost host;
  EXPECT_EQ(SnackbarHost::current(), &host);
  EXPECT_FALSE(host.showing());

  showSnackbar({SnackbarKind::error, "Error", "Exception: refused", std::chrono::seconds(3)});
  EXPECT_TRUE(host.showing());
  EXPECT_EQ(host.shownTitle(), "Error");
  EXPECT_EQ(host.shownMessage(), "Exception: refused");
  EXPECT_EQ(host.shownKind(), SnackbarKind::error);

  // A newer notice replaces it, with its own kind and its own time.
  time.advance(std::chrono::seconds(2));
  // The message is left out of the designated initializer, so it reads back empty.
  showSnackbar({.kind = SnackbarKind::success, .title = "Saved", .duration = std::chrono::seconds(2)});
  EXPECT_EQ(host.shownTitle(), "Saved");
  EXPECT_EQ(host.shownMessage(), "");
  // Trace: Error shows at 0 s for 3 s and Saved at 2 s for 2 s. At 3.5 s the first notice's end
  // has passed, yet the bar still shows, so the replaced notice's timer no longer hides it. At 4.1
  // s Saved's own end has passed.
  time.advance(std::chrono::milliseconds(1500));
  EXPECT_TRUE(host.showing());
  time.advance(std::chrono::milliseconds(600));
  EXPECT_FALSE(host.showing());
}

TEST_F(SnackbarTest, OnlyTheShownKindsClassIsSet) {
  SnackbarHost host;
  auto* bar = findControlWidget(host, "app.snackbar");
  ASSERT_NE(bar, nullptr);
  const SnackbarKind kinds[] = {SnackbarKind::success, SnackbarKind::error, SnackbarKind::info,
                                SnackbarKind::warning};
  for (SnackbarKind shown : kinds) {
    // The inner loop checks all four classes after every show, so each show must also drop the
    // previous kind's class.
    host.show({.kind = shown, .title = snackbarKindName(shown)});
    for (SnackbarKind kind : kinds)
      EXPECT_EQ(bar->get_style_context()->has_class(std::string("snackbar-") + snackbarKindName(kind)),
                kind == shown);
  }
}

// A dialog's own host takes the notices while it exists; the window's host gets them back.
TEST_F(SnackbarTest, TheNewestHostTakesTheNoticesUntilItGoes) {
  SnackbarHost window;
  auto dialog = std::make_unique<SnackbarHost>();
  SnackbarHost* sheet = new SnackbarHost;
  EXPECT_EQ(SnackbarHost::current(), sheet);
  // Deleting the newest host hands current() back to the host made just before it, not to the
  // first one.
  delete sheet;
  EXPECT_EQ(SnackbarHost::current(), dialog.get());
  showSnackbar({SnackbarKind::info, "In the dialog"});
  EXPECT_TRUE(dialog->showing());
  EXPECT_FALSE(window.showing());
  dialog.reset();
  showSnackbar({SnackbarKind::info, "In the window"});
  EXPECT_EQ(window.shownTitle(), "In the window");
}

TEST_F(SnackbarTest, WithoutAHostTheNoticeIsLogged) {
  ::testing::internal::CaptureStderr();
  // With no host, the notice reaches stderr as "title: message".
  showSnackbar({SnackbarKind::info, "Nobody", "listens"});
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Nobody: listens"), std::string::npos);
}

}  // namespace
}  // namespace corvelo::ui
