// Start notices found before the window existed show once it does; later ones at once.
#include <gtest/gtest.h>

#include "ui/gtk_test_base.h"
#include "lib/core/start_notices.h"
#include "lib/screens/home/start_notices_view.h"
#include "lib/ui/snackbar.h"

namespace corvelo {
namespace {

using StartNoticesViewTest = testing::GtkTest;

TEST_F(StartNoticesViewTest, KeptNoticesShowTogetherAndLaterOnesAtOnce) {
  start_notices::resetForTesting();
  start_notices::add({"start_notices.settings_reset", {{"file", "/x/settings.json.corrupt-1"}}});
  start_notices::add({"start_notices.deployment_missing", {{"file", "/x/d.json"}, {"key", "k"}}});
  start_notices::add({"start_notices.deployment_missing", {{"file", "/x/d.json"}, {"key", "k"}}});
  ui::SnackbarHost host;
  EXPECT_FALSE(host.showing()) << "nothing shows before the shell asks";
  showStartNoticesOnScreen();
  ASSERT_TRUE(host.showing());
  EXPECT_EQ(host.shownKind(), ui::SnackbarKind::warning);
  EXPECT_EQ(host.shownTitle(), "start_notices.title");
  // Without loaded translations each line is its key; the same finding is told once.
  EXPECT_EQ(host.shownMessage(), "start_notices.settings_reset\nstart_notices.deployment_missing");
  EXPECT_TRUE(start_notices::kept().empty());

  start_notices::add({"start_notices.deployment_wrong_type", {{"file", "/y"}, {"key", "k2"}}});
  EXPECT_EQ(host.shownMessage(), "start_notices.deployment_wrong_type");
  start_notices::resetForTesting();
}

}  // namespace
}  // namespace corvelo
