#include "lib/screens/prompts/prompt_sheet.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "dialogs/ai_settings/view_test_base.h"
#include "lib/ui/snackbar.h"

namespace corvelo {
namespace {

using PromptSheetView = testing::AISettingsViewTest;

// The chat's road to a prompt of its own: the sheet's add button opens the prompt editor,
// the prompt is made there, and once the settings close the sheet offers it; sending it
// hands its text to the chat and closes the sheet.
TEST_F(PromptSheetView, APromptMadeFromTheSheetIsSentToTheChat) {
  std::vector<std::string> chosen;
  showPromptSheet(*window, [&](const std::string& text) { chosen.push_back(text); });
  Gtk::Window* sheet = shownWindow("prompt_sheet.window");
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->get_transient_for(), window.get());
  control<Gtk::Widget>(*sheet, "prompt_sheet.card.1");
  EXPECT_EQ(ui::findControlWidget(*sheet, "prompt_sheet.card.2"), nullptr) << "only the two defaults";

  control<Gtk::Button>(*sheet, "prompt_sheet.card.0.copy").clicked();
  auto* notices = ui::SnackbarHost::current();
  ASSERT_NE(notices, nullptr);
  EXPECT_TRUE(notices->is_ancestor(*sheet)) << "the sheet shows its own notices";
  EXPECT_EQ(notices->get_name(), "dialog.snackbar_host");
  EXPECT_EQ(notices->shownTitle(), tr("settings.prompts.copied_to_clipboard"));
  EXPECT_TRUE(sheet->get_visible());

  control<Gtk::Button>(*sheet, "prompt_sheet.add").clicked();
  Gtk::Window* settings = shownWindow("aisettings");
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->get_transient_for(), sheet);
  control<Gtk::Widget>(*settings, "prompts.row.1");  // loaded
  control<Gtk::Entry>(*settings, "prompts.title").set_text("Haiku");
  control<Gtk::TextView>(*settings, "prompts.content").get_buffer()->set_text("Answer in a haiku.");
  control<Gtk::Button>(*settings, "prompts.save").clicked();
  const auto file = dir / "data" / "com.corvelo.corvelo" / "prompts" / "Haiku.txt";
  runLoopUntil([&] { return std::filesystem::exists(file); });
  EXPECT_EQ(control<Gtk::Label>(*settings, "prompts.editor_title").get_text(), tr("settings.prompts.edit"));
  static_cast<Gtk::Dialog*>(settings)->response(Gtk::RESPONSE_DELETE_EVENT);

  control<Gtk::Widget>(*sheet, "prompt_sheet.card.2");  // read again
  auto& use = control<Gtk::Button>(*sheet, "prompt_sheet.card.0.use");  // files come first
  EXPECT_EQ(ui::accessibleNameOf(*ui::findControlWidget(*sheet, "prompt_sheet.card.0")), "Haiku");
  use.clicked();
  EXPECT_EQ(chosen, (std::vector<std::string>{"Answer in a haiku."}));
  EXPECT_FALSE(sheet->get_visible());
}

}  // namespace
}  // namespace corvelo
