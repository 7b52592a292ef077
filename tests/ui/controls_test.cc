/*
 * Checks the UI controls under a GTK test fixture: lookup by widget name, accessible names,
 * validation errors, change signals, progress and list rows, and how a PageView follows locale
 * changes. Each test builds its widgets on the stack and reads their state back directly after
 * each call.
 */
#include <gtest/gtest.h>

#include "gtk_test_base.h"
#include "lib/controllers/translation_controller.h"
#include "lib/ui/control_names.h"
#include "lib/ui/dropdown.h"
#include "lib/ui/icon_button.h"
#include "lib/ui/list_row.h"
#include "lib/ui/page_view.h"
#include "lib/ui/progress.h"
#include "lib/ui/toggle_switch.h"
#include "lib/ui/validated_field.h"
#include "lib/utils/app_translations.h"

namespace corvelo::ui {
namespace {

using ControlsTest = testing::GtkTest;

TEST_F(ControlsTest, ControlsAreFoundByWidgetNameAndCarryAccessibleNames) {
  Gtk::Window window;
  Gtk::Box box;
  Gtk::Button save("Save");
  IconButton copy("edit-copy-symbolic");
  // nameControl sets both the widget name that findControl searches for and the accessible name
  // that accessibleNameOf reads.
  nameControl(save, "notes.save", "Save");
  copy.setName("notes.copy");
  copy.setTooltipText("Copy to clipboard");
  box.add(save);
  box.add(copy);
  window.add(box);

  EXPECT_EQ(findControl<Gtk::Button>(window, "notes.save"), &save);
  EXPECT_EQ(findControl<IconButton>(window, "notes.copy"), &copy);
  // An unknown name gives nullptr rather than an error.
  EXPECT_EQ(findControlWidget(window, "notes.none"), nullptr);
  EXPECT_EQ(accessibleNameOf(save), "Save");
  // An icon-only control is named by its tooltip, and follows it.
  EXPECT_EQ(accessibleNameOf(copy), "Copy to clipboard");
  EXPECT_EQ(copy.get_tooltip_text(), "Copy to clipboard");
  copy.setTooltipText("Kopieren");
  EXPECT_EQ(accessibleNameOf(copy), "Kopieren");
}

TEST_F(ControlsTest, ValidatedFieldShowsTheValidatorsErrorUntilTheNextEdit) {
  ValidatedField field;
  field.setNames("login.email", "E-mail");
  // An empty string means valid; any other text becomes the shown error.
  field.setValidator([](const std::string& v) { return v.find('@') == std::string::npos ? "Not an e-mail" : ""; });
  EXPECT_EQ(field.entry().get_name(), "login.email");
  EXPECT_EQ(accessibleNameOf(field.entry()), "E-mail");

  field.setText("nobody");
  EXPECT_FALSE(field.validate());
  EXPECT_EQ(field.error(), "Not an e-mail");
  EXPECT_TRUE(field.entry().get_style_context()->has_class("error"));

  field.setText("nobody@example.org");  // an edit clears the line
  EXPECT_EQ(field.error(), "");
  EXPECT_TRUE(field.validate());
  EXPECT_FALSE(field.entry().get_style_context()->has_class("error"));

  // setError places a message directly, without running the validator.
  field.setError("Server says no");
  EXPECT_EQ(field.error(), "Server says no");
}

TEST_F(ControlsTest, DropdownAndSwitchReportOnlyTheUsersChanges) {
  Dropdown dropdown;
  std::vector<std::string> chosen;
  dropdown.signalSelected().connect([&](const std::string& id) { chosen.push_back(id); });
  dropdown.setItems({{"en_US", "English"}, {"de_DE", "German"}});
  dropdown.select("de_DE");
  EXPECT_EQ(dropdown.selectedId(), "de_DE");
  dropdown.setItems({{"en_US", "Englisch"}, {"de_DE", "Deutsch"}});  // new texts keep the choice
  EXPECT_EQ(dropdown.selectedId(), "de_DE");
  EXPECT_EQ(dropdown.get_active_text(), "Deutsch");
  // Neither setItems nor select emitted signalSelected; only the set_active call below does.
  EXPECT_TRUE(chosen.empty());
  dropdown.set_active(0);  // as a user's pick does
  EXPECT_EQ(chosen, std::vector<std::string>{"en_US"});

  ToggleSwitch toggle;
  std::vector<bool> flips;
  toggle.signalToggled().connect([&](bool on) { flips.push_back(on); });
  // setOn does not emit; set_active below does, once, with the new state.
  toggle.setOn(true);
  EXPECT_TRUE(toggle.isOn());
  EXPECT_TRUE(flips.empty());
  toggle.set_active(false);
  EXPECT_EQ(flips, std::vector<bool>{false});
}

TEST_F(ControlsTest, ProgressAndListRows) {
  ProgressIndicator spinner;
  EXPECT_FALSE(spinner.running());
  spinner.setRunning(true);
  EXPECT_TRUE(spinner.running());

  ProgressRow row("shredder.progress");
  int stops = 0;
  row.signalStop().connect([&] { ++stops; });
  // A fraction above 1 is clamped: 1.7 reads back as 1.0.
  row.setProgress(1.7, "Shredding");
  EXPECT_DOUBLE_EQ(row.fraction(), 1.0);
  EXPECT_EQ(row.text(), "Shredding");
  // The stop button's name is the row's name plus ".stop".
  auto* stop = findControl<Gtk::Button>(row, "shredder.progress.stop");
  ASSERT_NE(stop, nullptr);
  stop->clicked();
  EXPECT_EQ(stops, 1);

  ListRow item("servers.row.7", "Tokyo", "Japan");
  EXPECT_EQ(accessibleNameOf(item), "Tokyo");
  item.setTrailing(*Gtk::make_managed<Gtk::Label>("35 ms"));
  item.setTrailing(*Gtk::make_managed<Gtk::Label>("40 ms"));  // replaces the first
  auto* box = dynamic_cast<Gtk::Box*>(item.get_child());
  ASSERT_NE(box, nullptr);
  // There are still two children after the second call, so the first label was replaced rather
  // than joined by the second.
  EXPECT_EQ(box->get_children().size(), 2u);
}

class TextsView : public PageView {
 public:
  // applyTexts runs once from the constructor, so applied starts at 1.
  TextsView() : PageView("texts-page", "texts") { applyTexts(); }
  void applyTexts() override { ++applied; }
  int applied = 0;
};

TEST_F(ControlsTest, PageViewAppliesTextsOnLocaleChangeAndEndsItsLifetime) {
  // The controller is attached only for this test and detached at its end.
  auto controller = std::make_shared<TranslationController>([] { return std::string("en_US"); });
  AppTranslations::attach(controller);
  LifetimeToken token;
  {
    TextsView view;
    EXPECT_TRUE(view.get_style_context()->has_class("texts-page"));
    EXPECT_EQ(view.get_name(), "texts");
    // The token is copied out so it can still be checked after the view is destroyed.
    token = view.lifetime();
    EXPECT_TRUE(token.alive());
    controller->signalLocaleChanged().emit();
    // One call from construction plus one for the emitted locale change.
    EXPECT_EQ(view.applied, 2);
  }
  EXPECT_FALSE(token.alive());
  controller->signalLocaleChanged().emit();  // the dead view is no longer called
  AppTranslations::attach(nullptr);
}

}  // namespace
}  // namespace corvelo::ui
