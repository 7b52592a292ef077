// The update and alert dialogs under the test display: the update dialog hands its controls
// (and the window's own close) to the service's rule and closes only when told to; the alert
// dialog shows the markdown fetched from its address, or its load error.
#include <gtest/gtest.h>

#include "core/http_test_server.h"
#include "lib/dialogs/update/alert_dialog.h"
#include "lib/dialogs/update/update_dialog.h"
#include "lib/markdown_renderer/markdown_view.h"
#include "lib/ui/control_names.h"
#include "ui/app_texts.h"

namespace corvelo::testing {
namespace {

class UpdateDialogsViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips rather than fails when no display can be started, so these view tests run only where a
    // display exists.
    if (!AppTexts::startDisplay()) GTEST_SKIP() << "no display";
    texts = std::make_unique<AppTexts>();
  }
  std::unique_ptr<AppTexts> texts;
  VirtualTime time;
};

TEST_F(UpdateDialogsViewTest, TheUpdateDialogClosesOnlyWhenTheRuleSaysSo) {
  // Each case pairs a control with the answer the rule will give; the dialog must report exactly
  // that control once and close only on a true answer, so a close button whose rule answers false
  // leaves the dialog shown.
  struct Case {
    const char* control;  // a button's name, or "" for the window's own close
    UpdateDialogControl expected;
    bool closes;
  } cases[] = {{"update_dialog.close", UpdateDialogControl::close, false},
               {"update_dialog.later", UpdateDialogControl::later, true},
               {"update_dialog.update_now", UpdateDialogControl::updateNow, false},
               {"", UpdateDialogControl::close, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    std::vector<UpdateDialogControl> asked;
    UpdateOffer offer{"Update available", "2.3.0", "Faster starts", "https://corvelo.example/get", false};
    // The rule records every control it is asked about and answers with the case's closes flag, so
    // visibility is judged only against that answer.
    UpdateDialog dialog(offer, [&](UpdateDialogControl control) {
      asked.push_back(control);
      return c.closes;
    });
    // The returned handle's done() becomes true only once the dialog has finished; it is read
    // after runPending so deferred closing work has run.
    auto waiting = dialog.showAndWait();
    auto* version = ui::findControl<Gtk::Label>(dialog, "update_dialog.version");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->get_text(), tr("update_service.new_version") + ": 2.3.0");
    EXPECT_EQ(ui::findControl<Gtk::Label>(dialog, "update_dialog.message")->get_text(), "Faster starts");
    // An empty name stands for the window's own close, sent as a delete-event response, which must
    // reach the rule as UpdateDialogControl::close.
    if (*c.control) {
      auto* button = ui::findControl<Gtk::Button>(dialog, c.control);
      ASSERT_NE(button, nullptr);
      EXPECT_FALSE(ui::accessibleNameOf(*button).empty());
      button->clicked();
    } else {
      dialog.response(Gtk::RESPONSE_DELETE_EVENT);
    }
    // Checked before runPending: the rule is asked synchronously during the click or response,
    // exactly once.
    EXPECT_EQ(asked, std::vector<UpdateDialogControl>{c.expected});
    runPending();
    EXPECT_EQ(waiting.done(), c.closes);
    EXPECT_EQ(dialog.is_visible(), !c.closes);
  }
}

TEST_F(UpdateDialogsViewTest, TheAlertShowsItsMarkdownOrTheLoadError) {
  // Only the alert path is served, so the second dialog's missing path gets a 404.
  HttpTestServer server([](httplib::Server& s, HttpTestServer&) {
    s.Get("/corvel/help/alert.txt", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("## Maintenance\n\nThe relays restart **tonight**.", "text/plain");
    });
  });
  {
    AlertDialog dialog(server.url("/corvel/help/alert.txt"));
    dialog.show_all();
    EXPECT_EQ(ui::findControl<Gtk::Label>(dialog, "alert_dialog.title")->get_text(), tr("import_message"));
    // Loading is asynchronous; the loop runs until the content state holds the fetched text.
    runLoopUntil([&] { return dialog.markdownContent().state().loadedText().has_value(); });
    EXPECT_NE(dialog.markdownContent().state().loadedText()->find("**tonight**"), std::string::npos);
    EXPECT_NE(dialog.markdownContent().markdownView(), nullptr);
  }
  {
    AlertDialog dialog(server.url("/corvel/help/missing.txt"));
    dialog.show_all();
    runLoopUntil([&] { return dialog.markdownContent().state().errorLine().has_value(); });
    // The error line carries the HTTP status of the failed load.
    EXPECT_EQ(*dialog.markdownContent().state().errorLine(), "Load failed (404)");
  }
}

}  // namespace
}  // namespace corvelo::testing
