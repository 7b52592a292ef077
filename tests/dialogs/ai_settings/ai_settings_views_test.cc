/*
 * GTK view tests of the AI settings dialog. They cover opening it at an entry, switching pages
 * from the sidebar, mapping an index to a page, and showing page notices in the dialog's own
 * snackbar host. An end-to-end test adds a custom model through the model form and checks it
 * against the enabled models that the chat reads. Widgets are found by their control names, and
 * GtkWarnings collects GTK warnings so quiet runs can be asserted.
 */
#include <gtest/gtest.h>

#include "dialogs/ai_settings/view_test_base.h"
#include "ui/gtk_warnings.h"
#include "lib/dialogs/ai_settings/ai_models_page_view.h"
#include "lib/dialogs/ai_settings/ai_settings_dialog.h"
#include "lib/dialogs/ai_settings/model_form.h"
#include "lib/ui/snackbar.h"
#include "lib/ui/validated_field.h"

namespace corvelo {
namespace {

using AISettingsDialogView = testing::AISettingsViewTest;

TEST_F(AISettingsDialogView, OpensAtTheAskedEntryAndTheSideBarSwitchesPages) {
  // This collects the GTK warnings raised during the loop; the list is checked as empty at the
  // end.
  testing::GtkWarnings warnings;
  for (auto [entry, page] : {std::pair{AISettingsEntry::models, "aisettings.models"},
                             std::pair{AISettingsEntry::prompts, "aisettings.prompts"}}) {
    // run is the dialog's task and completes only once the dialog closes.
    auto run = runAISettingsDialog(*window, entry);
    Gtk::Window* dialog = shownWindow("aisettings");
    ASSERT_NE(dialog, nullptr);
    // The dialog is transient for the main window.
    EXPECT_EQ(dialog->get_transient_for(), window.get());
    EXPECT_NE(ui::findControlWidget(*dialog, page), nullptr) << page;
    EXPECT_EQ(ui::accessibleNameOf(control<Gtk::Button>(*dialog, "aisettings.sidebar.models")),
              "AI model settings");
    EXPECT_EQ(ui::accessibleNameOf(control<Gtk::Button>(*dialog, "aisettings.sidebar.prompts")),
              "Prompt settings");

    // Walking the accessible tree can raise GTK warnings, which the collector catches.
    testing::GtkWarnings::exploreAccessibles(GTK_WIDGET(dialog->gobj()));
    control<Gtk::Button>(*dialog, "aisettings.sidebar.prompts").clicked();
    EXPECT_NE(ui::findControlWidget(*dialog, "aisettings.prompts"), nullptr);
    // Only one page exists at a time: switching pages removes the page that was left.
    EXPECT_EQ(ui::findControlWidget(*dialog, "aisettings.models"), nullptr) << "the page left is gone";
    control<Gtk::Button>(*dialog, "aisettings.sidebar.models").clicked();
    // control fails if the widget is absent; index 9 is the tenth built-in, which proves the list
    // loaded again after switching back.
    control<Gtk::Widget>(*dialog, "aisettings.models.default.9");  // the built-in ten, loaded
    testing::GtkWarnings::exploreAccessibles(GTK_WIDGET(dialog->gobj()));

    testing::pressOn(*window);  // a click outside closes it
    runUntilDone(std::move(run));
    EXPECT_FALSE(isShown("aisettings"));
  }
  // The streamed message, and with it front(), is evaluated only when the expectation fails, so an
  // empty list is never read.
  EXPECT_TRUE(warnings.seen.empty()) << "pages switched and the dialog closed quietly: "
                                     << warnings.seen.front();
}

TEST_F(AISettingsDialogView, AnyIndexButThePromptsOneShowsTheModelsPage) {
  // Only index 1 selects prompts; 0, an out-of-range 7 and -1 all show models.
  for (auto [index, page] : {std::pair{1, "aisettings.prompts"}, std::pair{0, "aisettings.models"},
                             std::pair{7, "aisettings.models"}, std::pair{-1, "aisettings.models"}}) {
    AichatSettingDialog dialog(*window, index);
    EXPECT_EQ(dialog.page()->get_name(), page) << index;
  }
}

// A page's notice shows in the dialog's own notice area, over the window's.
TEST_F(AISettingsDialogView, APagesNoticeShowsInTheDialog) {
  showAISettingsDialog(*window, AISettingsEntry::prompts);
  Gtk::Window* dialog = shownWindow("aisettings");
  ASSERT_NE(dialog, nullptr);
  // The row must exist, which shows that the prompts have loaded before they are edited.
  control<Gtk::Widget>(*dialog, "prompts.row.1");  // loaded
  // An empty title makes the save fail its check and show a notice.
  control<Gtk::Entry>(*dialog, "prompts.title").set_text("");
  control<Gtk::Button>(*dialog, "prompts.save").clicked();
  auto* notices = ui::SnackbarHost::current();
  ASSERT_NE(notices, nullptr);
  // The current notice host is inside the dialog, not in the main window.
  EXPECT_TRUE(notices->is_ancestor(*dialog));
  EXPECT_EQ(notices->get_name(), "dialog.snackbar_host");
  EXPECT_EQ(notices->shownTitle(), tr("settings.prompts.empty_fields_error"));
  // Closing with the delete response, then running pending events, lets the close finish before
  // teardown.
  static_cast<Gtk::Dialog*>(dialog)->response(Gtk::RESPONSE_DELETE_EVENT);
  runPending();
}

// A custom model added through the dialog: the scheme-less address is refused in its field,
// the example fills it, and the chat page's list of enabled models then holds the model.
TEST_F(AISettingsDialogView, AModelAddedThroughTheDialogIsEnabledForTheChat) {
  showAISettingsDialog(*window, AISettingsEntry::models);
  Gtk::Window* dialog = shownWindow("aisettings");
  ASSERT_NE(dialog, nullptr);
  control<Gtk::Notebook>(*dialog, "aisettings.models.tabs").set_current_page(1);
  control<Gtk::Button>(*dialog, "aisettings.models.add").clicked();
  Gtk::Window* form = shownWindow("aisettings.model_dialog");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->get_title(), tr("settings.ai_models.add_model"));
  auto entry = [&](const std::string& field) -> Gtk::Entry& {
    return control<Gtk::Entry>(*form, "aisettings.model_dialog." + field);
  };
  // A new form opens with its default numbers.
  EXPECT_EQ(entry("temperature").get_text(), "0.7");
  EXPECT_EQ(entry("max_tokens").get_text(), "409600");
  EXPECT_FALSE(entry("api_key").get_visibility()) << "the key is masked";
  entry("display_name").set_text("Local Llama");
  entry("model_name").set_text("llama3");
  entry("api_key").set_text("sk-local");
  // An address with no scheme is refused on confirm, in its own field, with the scheme message.
  entry("base_url").set_text("api.example.com/v1");
  control<Gtk::Button>(*form, "aisettings.model_dialog.confirm").clicked();
  auto& urlError = control<Gtk::Label>(*form, "aisettings.model_dialog.base_url.error");
  EXPECT_EQ(urlError.get_text(), tr("settings.ai_models.model_info.base_url_scheme_error"));
  EXPECT_TRUE(form->get_visible()) << "an invalid field keeps the dialog open";

  // Index 2 follows the offered order openai, qwen, claude.
  control<Gtk::ComboBoxText>(*form, "aisettings.model_dialog.provider").set_active(2);  // Claude
  control<Gtk::Button>(*form, "aisettings.model_dialog.base_url_info").clicked();
  Gtk::Window* examples = shownWindow("aisettings.url_info");
  ASSERT_NE(examples, nullptr);
  control<Gtk::Button>(*examples, "aisettings.url_info.use").clicked();
  // The example reaches the entry asynchronously, so the loop waits for Claude's exact example
  // text.
  runLoopUntil([&] { return entry("base_url").get_text() == ModelForm::exampleBaseUrl(ModelType::claude); });

  control<Gtk::Button>(*form, "aisettings.model_dialog.confirm").clicked();
  // With every field valid, the confirm stores the model and then hides the form.
  runLoopUntil([&] { return !form->get_visible(); });
  auto& row = control<Gtk::ListBoxRow>(*dialog, "aisettings.models.custom.0");
  EXPECT_EQ(ui::accessibleNameOf(row), "Local Llama");
  std::vector<AIModel> enabled;
  // The store ends asynchronously, so this polls until the new model is the last enabled one.
  runLoopUntil([&] {
    enabled = runUntilDone(AIModel::getAllEnabledModels());
    return !enabled.empty() && enabled.back().productName == "Local Llama";
  });
  EXPECT_EQ(enabled.back().type, ModelType::claude);
  // The stored base URL is the Claude example that was filled in.
  EXPECT_EQ(enabled.back().baseUrl, "https://api.anthropic.com/v1");
  EXPECT_EQ(enabled.back().apiKey, "sk-local");

  // Its switch turns it off for the chat.
  auto& toggle = control<Gtk::Switch>(*dialog, "aisettings.models.custom.0.switch");
  EXPECT_TRUE(toggle.get_active());
  // The list of enabled models, read straight after, no longer holds the model.
  toggle.set_active(false);
  enabled = runUntilDone(AIModel::getAllEnabledModels());
  EXPECT_TRUE(std::none_of(enabled.begin(), enabled.end(), [](const AIModel& m) { return m.productName == "Local Llama"; }));
  static_cast<Gtk::Dialog*>(dialog)->response(Gtk::RESPONSE_DELETE_EVENT);
  runPending();
  EXPECT_FALSE(isShown("aisettings"));
}

}  // namespace
}  // namespace corvelo
