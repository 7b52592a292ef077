// The utility pages as a user reaches them: from the home page's sidebar, each doing its main
// job once, against loopback stand-ins and the desktop's own dialogs.
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>

#include "fixtures/web_services_standin.h"
#include "lib/core/deployment.h"
#include "lib/screens/settings/app_settings.h"
#include "lib/screens/settings/settings_dialog.h"
#include "lib/screens/settings/settings_sections.h"
#include "lib/ui/control_names.h"
#include "lib/ui/dropdown.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"
#include "screens/home/shell_views_fixture.h"
#include "ui/gtk_warnings.h"

namespace corvelo {
namespace {

using namespace std::chrono_literals;
using embedding::EncodableMap;
using testing::WebServicesStandin;

class UtilityPagesTest : public testing::ShellViewsTest {
 protected:
  // The home page in a window, switched to the page behind the named sidebar button.
  bool open(const std::string& page) {
    toplevel = std::make_unique<Gtk::Window>();  // made after the display is open
    auto* home = Gtk::make_managed<HomePageView>(homeServices());
    toplevel->add(*home);
    toplevel->show_all();
    // The sidebar is laid out once the page's settings are read.
    Gtk::Button* button = nullptr;
    runLoopUntil([&] {
      button = ui::findControl<Gtk::Button>(*toplevel, "home.sidebar." + page);
      return button != nullptr;
    }, 10s);
    button->clicked();
    runPending();
    return true;
  }
  template <typename W>
  W* control(const std::string& name) {
    return ui::findControl<W>(*toplevel, name);
  }
  void click(const std::string& name) {
    auto* button = control<Gtk::Button>(name);
    ASSERT_NE(button, nullptr) << name;
    button->clicked();
  }
  // A control in any of the open windows: dialogs are windows of their own.
  template <typename W>
  static W* anywhere(const std::string& name) {
    for (Gtk::Window* window : Gtk::Window::list_toplevels())
      if (auto* found = ui::findControl<W>(*window, name)) return found;
    return nullptr;
  }

  // Picks the path in the desktop's file chooser once it shows, and accepts.
  static void answerFileChooser(const std::filesystem::path& path) {
    GtkWidget* chooser = nullptr;
    runLoopUntil([&] {
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
          chooser = GTK_WIDGET(w->data);
      g_list_free(windows);
      return chooser != nullptr;
    });
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), path.c_str());
    runLoopUntil([&] {
      gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
      const bool ready = chosen && path == chosen;
      g_free(chosen);
      return ready;
    });
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  }

  // A click of the first mouse button in the middle of the control, pressed and released as
  // the display delivers them, so that GTK handles the control before and after its signal.
  static void clickOn(Gtk::Widget& control) {
    GtkWidget* widget = control.gobj();
    GtkAllocation area;
    gtk_widget_get_allocation(widget, &area);
    double x = area.width / 2.0, y = area.height / 2.0;
    if (!gtk_widget_get_has_window(widget)) x += area.x, y += area.y;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    // A second apart from the last, so that no two clicks make a double click.
    static guint32 time = 1;
    time += 1000;
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
      event->button.button = 1;
      event->button.x = x;
      event->button.y = y;
      event->button.time = time;
      gdk_event_set_device(event, gdk_seat_get_pointer(seat));
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
  }

  std::unique_ptr<Gtk::Window> toplevel;
};

// Rows and buttons whose own click makes their list anew, clicked as a user clicks them, with
// an accessibility client asking what the desktop's bridge asks: GTK is handed no freed row
// or button, so no critical or warning comes.
TEST_F(UtilityPagesTest, ControlsThatRebuildTheirOwnListLeaveGtkNothingFreed) {
  for (const char* folder : {"Music", "Films", "Photos"})
    std::filesystem::create_directories(dir / folder);
  runUntilDone(AppSetting::setUserStringListConfig(
      "server_share_folders",
      {(dir / "Music").string(), (dir / "Films").string(), (dir / "Photos").string()}));
  runUntilDone(AppSetting::setUserStringConfig("server_selected_folder", (dir / "Music").string()));
  struct Case {
    const char* page;
    std::vector<std::string> clicks;  // each waited for, then clicked
    const char* tab = nullptr;        // of the acceleration page, chosen first
  } cases[] = {
      {"media_server",
       {"lumeno_server.folders.1", "lumeno_server.folders.2", "lumeno_server.folders.0"}},
      {"file_crusher",
       {"file_crusher.level.high", "file_crusher.level.low", "file_crusher.level.gutmann"}},
      {"network_acceleration",
       {"rule_editor.system_rules", "rule_editor.system_rules"},
       "acceleration.sidebar.rule_editor"},
  };
  for (const Case& c : cases) {
    testing::GtkWarnings warnings;
    ASSERT_TRUE(open(c.page));
    if (c.tab) {
      runLoopUntil([&] { return control<Gtk::Button>(c.tab) != nullptr; }, 30s);
      click(c.tab);
    }
    for (const std::string& name : c.clicks) {
      SCOPED_TRACE(name);
      Gtk::Widget* control = nullptr;
      runLoopUntil(
          [&] {
            control = this->control<Gtk::Widget>(name);
            return control && control->get_mapped() && control->get_allocated_width() > 1;
          },
          30s);
      ASSERT_NE(control, nullptr) << name;
      testing::GtkWarnings::exploreAccessibles(GTK_WIDGET(toplevel->gobj()));
      clickOn(*control);
      runPending();
      testing::GtkWarnings::exploreAccessibles(GTK_WIDGET(toplevel->gobj()));
      EXPECT_EQ(warnings.seen, std::vector<std::string>{}) << c.page << " " << name;
      warnings.seen.clear();
    }
    toplevel.reset();
    runPending();
  }
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("server_selected_folder", "")),
            (dir / "Music").string())
      << "the last click chose the first folder again";
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("file_crusher_security_level", "")),
            "gutmann");
}

TEST_F(UtilityPagesTest, TheCalculatorAdds) {
  runUntilDone(AppSetting::setUserBoolConfig("show_privacy_calculator", true));
  ASSERT_TRUE(open("calculator"));
  runLoopUntil([&] { return control<Gtk::Label>("calculator.card0.display") != nullptr; });
  for (const char* key : {"1", "2", "+", "3", "0", "="}) click(std::string("calculator.card0.key.") + key);
  EXPECT_EQ(control<Gtk::Label>("calculator.card0.display")->get_text(), "42");
}

// The calculator's title and word keys, the profile panel's label and the colour schemes'
// names are the app's language, as every other text of theirs.
TEST_F(UtilityPagesTest, TheCalculatorsAndSettingsWordsAreTranslated) {
  runUntilDone(AppSetting::setUserBoolConfig("show_privacy_calculator", true));
  struct Case {
    const char* locale;
    const char *title, *copy, *paste, *user, *blueM3;
  } cases[] = {{"de_DE", "Rechner", "Kopieren", "Einfügen", "Benutzer", "Blau (Material 3)"},
               {"ja_JP", "電卓", "コピー", "貼り付け", "ユーザー", "ブルー（Material 3）"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    runUntilDone(translations->changeLocale(c.locale));
    ASSERT_TRUE(open("calculator"));
    runLoopUntil([&] { return control<Gtk::Button>("calculator.card0.key.Copy") != nullptr; });
    EXPECT_EQ(control<Gtk::Button>("calculator.card0.key.Copy")->get_label(), c.copy);
    EXPECT_EQ(control<Gtk::Button>("calculator.card0.key.Paste")->get_label(), c.paste);
    EXPECT_EQ(control<Gtk::Label>("calculator.title")->get_text(), c.title);
    SettingsDialog dialog;
    dialog.show_all();
    if (userProfileSectionFactory()) {
      dialog.select(SettingsDialog::user);
      runPending();
      auto* user = ui::findControl<Gtk::Label>(dialog, "profile.user_label");
      ASSERT_NE(user, nullptr);
      EXPECT_EQ(user->get_text(), c.user);
    }
    dialog.select(SettingsDialog::appSettings);
    runPending();
    auto* scheme = ui::findControl<ui::Dropdown>(dialog, "settings.app.theme_scheme");
    ASSERT_NE(scheme, nullptr);
    scheme->select("blueM3");
    EXPECT_EQ(scheme->get_active_text(), c.blueM3);
    for (const std::string& name : AppSettings::offeredSchemes()) {
      scheme->select(name);
      EXPECT_FALSE(scheme->get_active_text().raw().starts_with("settings.")) << name;
    }
  }
  runUntilDone(translations->changeLocale("en_US"));
}

TEST_F(UtilityPagesTest, TheCurrencyConverterAsksTheRateServiceAndShowsTheAmount) {
  WebServicesStandin rates;
  ScopedDeployment deployment(Deployment::fromJson({{"currencyApiBaseUrl", rates.baseUrl()}}));
  runUntilDone(AppSetting::setUserStringConfig("currencyApiKey", "test-key"));
  runUntilDone(AppSetting::setUserBoolConfig("show_currency_conversion", true));
  ASSERT_TRUE(open("currency_conversion"));
  runLoopUntil([&] { return control<Gtk::Entry>("currency.row0.amount") != nullptr; });
  control<ui::Dropdown>("currency.row0.from")->set_active_id("USD");
  control<ui::Dropdown>("currency.row0.to")->set_active_id("JPY");
  control<Gtk::Entry>("currency.row0.amount")->set_text("100");
  time.advance(1s);
  auto* result = control<Gtk::Entry>("currency.row0.result");
  runLoopUntil([&] { return !result->get_text().empty(); });
  EXPECT_NEAR(std::stod(result->get_text().raw()), 100 * WebServicesStandin::ratesPerDollar().at("JPY"), 0.01)
      << result->get_text();
}

TEST_F(UtilityPagesTest, TheShredderDestroysAFileChosenInTheDesktopsDialog) {
  const auto victim = dir / "diary.txt";
  std::ofstream(victim) << "dear diary";
  ASSERT_TRUE(open("file_crusher"));
  // Nothing chosen yet: no start button, the empty-selection line instead.
  auto* start = control<Gtk::Button>("file_crusher.start");
  ASSERT_NE(start, nullptr);
  EXPECT_FALSE(start->is_visible());
  click("file_crusher.select_files");
  answerFileChooser(victim);
  runLoopUntil([&] { return control<Gtk::Button>("file_crusher.selection.0.remove") != nullptr; });
  EXPECT_TRUE(start->is_visible());
  // Its remove button says what it does, not only whose row it is in.
  EXPECT_EQ(ui::accessibleNameOf(*control<Gtk::Button>("file_crusher.selection.0.remove")),
            fillPlaceholders(tr("file_crusher.remove_from_selection"), {{"filename", "diary.txt"}}));

  click("file_crusher.start");
  runLoopUntil([&] { return anywhere<Gtk::Button>("confirm_dialog.confirm") != nullptr; });
  anywhere<Gtk::Button>("confirm_dialog.confirm")->clicked();
  // The run ends with the file gone and the selection emptied.
  runLoopUntil([&] { return control<Gtk::Button>("file_crusher.selection.0.remove") == nullptr; });
  EXPECT_FALSE(std::filesystem::exists(victim));
}

// A long run goes on while the user is on another page, shows again on return, and stops
// when asked, saying what it left.
TEST_F(UtilityPagesTest, TheShredderGoesOnElsewhereAndStopsWhenAsked) {
  const auto victim = dir / "archive.bin";
  std::ofstream(victim) << std::string(1 << 20, 'a');
  ASSERT_TRUE(open("file_crusher"));
  control<Gtk::ListBoxRow>("file_crusher.level.gutmann")->activate();
  click("file_crusher.select_files");
  answerFileChooser(victim);
  runLoopUntil([&] { return control<Gtk::Button>("file_crusher.selection.0.remove") != nullptr; });
  click("file_crusher.start");
  runLoopUntil([&] { return anywhere<Gtk::Button>("confirm_dialog.confirm") != nullptr; });
  anywhere<Gtk::Button>("confirm_dialog.confirm")->clicked();
  // The progress view, past the run's first steps.
  runLoopUntil([&] {
    auto* stop = control<Gtk::Button>("file_crusher.stop");
    auto* percent = control<Gtk::Label>("file_crusher.percent");
    return stop && stop->get_mapped() && percent->get_text() != "0.0%";
  });

  click("home.sidebar.network_acceleration");
  runPending();
  click("home.sidebar.file_crusher");
  runPending();
  auto* stop = control<Gtk::Button>("file_crusher.stop");
  ASSERT_NE(stop, nullptr);
  EXPECT_TRUE(stop->get_mapped()) << "back on the page, the run under way shows";
  stop->clicked();
  runLoopUntil([&] { return control<Gtk::Button>("file_crusher.select_files")->get_mapped(); });
  EXPECT_TRUE(std::filesystem::exists(victim)) << "stopped mid-file: named, not deleted";
}

TEST_F(UtilityPagesTest, TheMediaServerStartsThroughTheHostAndShowsItRuns) {
  std::filesystem::create_directories(dir / "Music");
  host.answer("getDLNAServerStatus",
              EncodableMap{{"success", false}, {"sharePath", (dir / "Music").string()}, {"shareHost", "127.0.0.1"}});
  ASSERT_TRUE(open("media_server"));
  auto* status = control<Gtk::Label>("lumeno_server.status");
  ASSERT_NE(status, nullptr);
  runLoopUntil([&] { return status->get_text() == tr("lumeno_server.common.stopped"); }, 5s);

  click("lumeno_server.add_folder");
  answerFileChooser(dir / "Music");
  runLoopUntil([&] { return control<Gtk::Widget>("lumeno_server.folders.0") != nullptr; }, 5s);
  host.answer("getDLNAServerStatus",
              EncodableMap{{"success", true}, {"sharePath", (dir / "Music").string()}, {"shareHost", "127.0.0.1"}});
  click("lumeno_server.start_stop");
  runLoopUntil([&] { return status->get_text() == tr("lumeno_server.common.running"); }, 5s);
  const auto methods = host.methods();
  EXPECT_NE(std::find(methods.begin(), methods.end(), "startDLNAServer"), methods.end());
  EXPECT_NE(tr("lumeno_server.common.running"), "lumeno_server.common.running");
}

}  // namespace
}  // namespace corvelo
