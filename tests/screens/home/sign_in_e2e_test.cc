// The built app logic (bin/lib/libapplogic.so), loaded by the engine into a window of this
// process as the host does, against corvelo-operator: the user opens the settings, signs in
// with the demo account through the login dialog and signs out again, and the operator's
// alert comes up. Driven only through GTK and the controls' widget names.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "embedding/method_channel.h"
#include "embedding/view.h"
#include "fixtures/keyring_session.h"
#include "fixtures/temp_dir.h"
#include "operator/operator_run.h"
#include "runner/generated_plugin_registrant.h"
#include "corvelo_build_paths.h"

namespace corvelo::testing {
namespace {

using namespace std::chrono_literals;

GtkWidget* findNamed(GtkWidget* root, const std::string& name) {
  if (name == gtk_widget_get_name(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  struct Search {
    const std::string& name;
    GtkWidget* found = nullptr;
  } search{name};
  gtk_container_forall(
      GTK_CONTAINER(root),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        if (!s->found) s->found = findNamed(child, s->name);
      },
      &search);
  return search.found;
}

// The named control in any shown window.
GtkWidget* shown(const std::string& name) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w && !found; w = w->next)
    if (gtk_widget_get_visible(GTK_WIDGET(w->data))) found = findNamed(GTK_WIDGET(w->data), name);
  g_list_free(windows);
  return found && gtk_widget_get_mapped(found) ? found : nullptr;
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::string labelText(const std::string& name) {
  GtkWidget* label = shown(name);
  return label && GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

void click(const std::string& name) {
  GtkWidget* button = shown(name);
  ASSERT_TRUE(button && GTK_IS_BUTTON(button)) << name;
  gtk_button_clicked(GTK_BUTTON(button));
}

TEST(SignInEndToEnd, SignInThroughTheLoginDialogAndSignOutAgain) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test display";
  // The remembered session and password go to an unlocked keyring of the test's own: the
  // shared test bus's keyring is locked, and would ask for its password on the display.
  KeyringSession keyring;
  if (!keyring.started()) GTEST_SKIP() << "gnome-keyring-daemon could not be started";
  for (const auto& [name, value] : keyring.environment()) setenv(name.c_str(), value.c_str(), 1);
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  OperatorRun run;
  TempDir home;
  // The app logic reads these at first use: its settings, secrets and logs stay in the folder.
  setenv("CORVELO_DEPLOYMENT", run.deploymentFile().c_str(), 1);
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 988, 788);
  auto* view = new embedding::View(embedding::Project(std::string(CORVELO_BIN_DIR) + "/lib/libapplogic.so",
                                                      std::string(CORVELO_BIN_DIR) + "/data/assets"));
  gtk_container_add(GTK_CONTAINER(window), view->widget());
  RegisterPlugins(view->registry());
  // The proxy channel answers that nothing runs; no test touches the desktop's proxy.
  embedding::MethodChannel proxy(view->engine().messenger(), "corvel.proxy");
  proxy.setMethodCallHandler([](const embedding::MethodCall& call, std::unique_ptr<embedding::MethodResult> result) {
    if (call.method == "checkResetProxyConfig") return result->success(embedding::EncodableValue(true));
    result->success(embedding::EncodableValue(embedding::EncodableMap{{"success", false}}));
  });
  gtk_widget_show_all(window);

  ASSERT_TRUE(pumpUntil([] { return shown("home.sidebar.settings") != nullptr; })) << "no home page";
  click("home.sidebar.settings");
  ASSERT_TRUE(pumpUntil([] { return shown("profile.sign_in") != nullptr; })) << "no user section";
  const std::string signedOutText = labelText("profile.user_email");
  click("profile.sign_in");
  ASSERT_TRUE(pumpUntil([] { return shown("login.submit") != nullptr; })) << "no login dialog";
  gtk_entry_set_text(GTK_ENTRY(shown("login.email")), "demo@corvelo.test");
  gtk_entry_set_text(GTK_ENTRY(shown("login.password")), "corvelo-demo");

  // The account service connects after the first frame; a submit before that shows its error.
  bool signedIn = false;
  for (int attempt = 0; attempt < 20 && !signedIn; ++attempt) {
    click("login.submit");
    signedIn = pumpUntil([] { return labelText("profile.user_email") == "demo@corvelo.test"; }, 3s);
  }
  ASSERT_TRUE(signedIn) << "error line: " << labelText("login.error") << "\n" << run.output();
  EXPECT_EQ(shown("login.submit"), nullptr) << "the login dialog closed";
  EXPECT_NE(shown("profile.delete_account"), nullptr);

  click("profile.logout");
  ASSERT_TRUE(pumpUntil([] { return shown("confirm_dialog.confirm") != nullptr; })) << "no sign-out question";
  click("confirm_dialog.confirm");
  ASSERT_TRUE(pumpUntil([] { return shown("profile.sign_in") != nullptr; })) << "still signed in";
  EXPECT_EQ(labelText("profile.user_email"), signedOutText);
  EXPECT_EQ(shown("profile.delete_account"), nullptr);

  // The update service, registered at the start, shows the operator's new alert 2 s after it.
  ASSERT_TRUE(pumpUntil([] { return shown("alert_dialog.close") != nullptr; }, 10s)) << "no alert";
  click("alert_dialog.close");
  EXPECT_TRUE(pumpUntil([] { return shown("alert_dialog.close") == nullptr; }));
  // The window and the app logic stay until the process ends, as in the host; the private
  // bus goes with the keyring, and must not take this process with it.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
  }
}

}  // namespace
}  // namespace corvelo::testing
