#include "runner/my_application.h"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "embedding/library_preload.h"
#include "embedding/view.h"
#include "runner/corvel_proxy_plugin.h"
#include "runner/display_loss.h"
#include "runner/first_page_warm_up.h"
#include "runner/generated_plugin_registrant.h"
#include "runner/instance_lock.h"
#include "runner/leftover_record.h"
#include "runner/private_folder.h"
#include "runner/session_client.h"

namespace {

constexpr const char* kApplicationId = "com.corvelo.corvelo";
constexpr const char* kLockFileName = "com.corvelo.corvelo.lock";

// The single-instance lock while this process holds it.
instance_lock::Taken held_lock;

void release_lock() {
  instance_lock::release(held_lock);
}

// A start that can take no lock at all says why where the user looks, then ends.
[[noreturn]] void refuse_start(const std::string& reason) {
  g_warning("Cannot take the single-instance lock: %s", reason.c_str());
  if (gtk_init_check(nullptr, nullptr)) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "Corvelo cannot start");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog),
        "Corvelo keeps a second copy of itself from running with a lock file, and no lock "
        "file could be taken: %s",
        reason.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Corvelo");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }
  exit(1);
}

// The longest the app logic's closing may take before the host ends anyway: its own bounds,
// 3 s for the proxy (the desktop's tools included) and 1 s for the store.
constexpr guint kClosingBoundMs = 4000;

gboolean center_window_idle(gpointer window) {
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  return FALSE;
}

// A header bar everywhere except on X11 under a window manager other than GNOME Shell.
bool use_header_bar(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(window);
  if (GDK_IS_X11_SCREEN(screen)) {
    const gchar* wm_name = gdk_x11_screen_get_window_manager_name(screen);
    if (g_strcmp0(wm_name, "GNOME Shell") != 0) return false;
  }
#else
  (void)window;
#endif
  return true;
}

}  // namespace

struct _MyApplication {
  GtkApplication parent_instance;
  char** entryArguments;
  GtkWindow* window;   // the main window while it lives
  gboolean closing;    // the closing has begun
  gboolean gaveUp;     // the closing took longer than its bound
  gboolean forced;     // the closing came from a stop signal or the session's end
  guint closingBound;  // the source that ends a closing that takes too long
  SessionClient* session;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

// Every way of ending goes through the window's close: the app logic then hands over what is
// pending, stops the proxy, writes its store and destroys the window, which ends the run.
// The window goes from the screen at once, and the host ends by itself when that takes too
// long.

static gboolean end_closing_now(gpointer application) {
  MyApplication* self = MY_APPLICATION(application);
  self->closingBound = 0;
  self->gaveUp = TRUE;
  g_warning("Closing took too long; ending now");
  g_application_quit(G_APPLICATION(application));
  return G_SOURCE_REMOVE;
}

static void begin_closing(MyApplication* self) {
  if (self->closing) return;
  self->closing = TRUE;
  if (self->window) gtk_widget_hide(GTK_WIDGET(self->window));
  // One bound for all of the exit's desktop work, from here: the app logic's stop and reset
  // and the shutdown's last put-back share it.
  CorvelProxyPlugin::BeginExitAll();
  self->closingBound = g_timeout_add(kClosingBoundMs, end_closing_now, self);
}

// Ends the app as the window's close button does. The close is handed to the window itself
// rather than through GTK's event handling, which drops it while a modal dialog is up.
static void close_main_window(MyApplication* self) {
  if (!self->window) {
    g_application_quit(G_APPLICATION(self));
    return;
  }
  GtkWidget* widget = GTK_WIDGET(g_object_ref(self->window));
  GdkWindow* surface = gtk_widget_get_window(widget);
  gboolean handled = FALSE;
  if (surface) {
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(surface));
    event->any.send_event = TRUE;
    g_signal_emit_by_name(widget, "delete-event", event, &handled);
    gdk_event_free(event);
  }
  if (!handled && self->window) gtk_widget_destroy(widget);
  g_object_unref(widget);
}

static gboolean on_main_window_delete(GtkWidget*, GdkEvent*, gpointer application) {
  begin_closing(MY_APPLICATION(application));
  return FALSE;  // on to the window manager facility, which hands the close to the app logic
}

// The app logic shows the window again during a closing to ask the user about what could not
// be saved: a close the user began then waits for the answer; one forced on the app (a stop
// signal, the session's end) keeps its bound.
static void on_main_window_show(GtkWidget*, gpointer application) {
  MyApplication* self = MY_APPLICATION(application);
  if (!self->closing || self->forced || self->closingBound == 0) return;
  g_source_remove(self->closingBound);
  self->closingBound = 0;
}

static void force_closing(MyApplication* self) {
  self->forced = TRUE;
  // A closing that was waiting for the user's answer is bounded again.
  if (self->closing && self->closingBound == 0 && !self->gaveUp)
    self->closingBound = g_timeout_add(kClosingBoundMs, end_closing_now, self);
  close_main_window(self);
}

// A stop signal (a kill, a logout, Ctrl+C) ends the host the way closing the window does.
static gboolean close_on_signal(gpointer application) {
  force_closing(MY_APPLICATION(application));
  return G_SOURCE_CONTINUE;
}

// A quit that came some other way still lets the closing run, up to its bound.
static void finish_closing(MyApplication* self) {
  if (!self->window || self->gaveUp) return;
  close_main_window(self);
  while (self->window && !self->gaveUp) g_main_context_iteration(nullptr, TRUE);
}

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  embedding::Project project;
  std::vector<std::string> arguments;
  for (char** argument = self->entryArguments; argument && *argument; ++argument) {
    arguments.emplace_back(*argument);
  }
  project.setEntryArguments(std::move(arguments));
  // The app logic and what it needs are opened here, on the main thread, before the window
  // exists; fontconfig's set-up runs on the font map's thread meanwhile.
  begin_font_set_up();
  embedding::loadLibrary(project.libraryPath());

  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));
  self->window = window;
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&self->window));
  // First of the window's close handlers: the plugins' come after it.
  g_signal_connect(window, "delete-event", G_CALLBACK(on_main_window_delete), application);
  g_signal_connect(window, "show", G_CALLBACK(on_main_window_show), application);

  if (use_header_bar(window)) {
    GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_widget_show(GTK_WIDGET(header_bar));
    gtk_header_bar_set_title(header_bar, "Corvelo");
    gtk_header_bar_set_show_close_button(header_bar, TRUE);
    gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
  } else {
    gtk_window_set_title(window, "Corvelo");
  }

  gtk_window_set_default_size(window, 988, 788);
  gtk_widget_show(GTK_WIDGET(window));
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, center_window_idle, g_object_ref(window),
                  g_object_unref);

  // The window owns the view as a container owns its child: both go together.
  auto* view = new embedding::View(std::move(project));
  g_object_set_data_full(G_OBJECT(window), kMyApplicationViewKey, view,
                         [](gpointer data) { delete static_cast<embedding::View*>(data); });
  gtk_widget_show(view->widget());
  gtk_container_add(GTK_CONTAINER(window), view->widget());

  RegisterPlugins(view->registry());
  CorvelProxyPlugin& plugin = CorvelProxyPlugin::RegisterWithRegistrar(
      view->registry().registrarForPlugin("CorvelProxyPlugin"));
  // This instance holds the lock: it owns the record of what a killed one left behind, and
  // takes over the one an earlier version kept in the runtime folder.
  std::string record = LeftoverRecord::defaultPath();
  std::string earlier = LeftoverRecord::earlierPath();
  if (record.empty()) record = std::exchange(earlier, "");
  if (!record.empty()) plugin.UseLeftoverRecord(record, earlier);

  gtk_widget_grab_focus(view->widget());
  // A lost display ends the app as a stop signal does: what was typed is written first.
  display_loss::watch(gtk_widget_get_display(GTK_WIDGET(window)), [self] { force_closing(self); });
  // The view runs the app logic's entry from the main loop once this set-up has returned.
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments,
                                                  int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  // Everything after the program name goes to the app logic's entry, uninterpreted.
  g_strfreev(self->entryArguments);
  self->entryArguments = g_strdupv(*arguments + 1);

  g_autoptr(GError) error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }
  g_application_activate(application);
  *exit_status = 0;
  return TRUE;
}

static void my_application_startup(GApplication* application) {
  struct stat info;
  if (stat("/tmp", &info) != 0) mkdir("/tmp", 0755);

  // One instance per user, whatever the session: the lock lies beside the notebooks, in the
  // support folder that every session of the user shares (a runtime folder is a session's own,
  // and a start without XDG_RUNTIME_DIR finds another one). No other user's lock can stand in
  // the way there. The runtime folder's lock, where earlier versions kept it, is taken too: a
  // host of such a version still running holds it. A home that takes no lock file (read-only,
  // or something else at its name) leaves the runtime folder's alone.
  const std::string support = private_folder::supportFolder();
  const std::string runtime = private_folder::runtimeFolder();
  auto inFolder = [](const std::string& folder) {
    return folder.empty() ? std::string() : folder + "/" + kLockFileName;
  };
  held_lock = instance_lock::take({inFolder(support), inFolder(runtime)});
  if (held_lock.state == instance_lock::Taken::State::HeldByAnother) {
    g_warning("Another instance is already running");
    // This instance ends here: no window, no app logic, and the running instance's lock file
    // and desktop proxy settings stay untouched.
    exit(0);
  }
  if (held_lock.state == instance_lock::Taken::State::NotTaken) refuse_start(held_lock.reason);
  // A read-only home, or something else at the lock's name: this start is kept single all the
  // same, by what it could lock.
  if (!held_lock.reason.empty()) g_warning("Lock not taken at %s", held_lock.reason.c_str());

  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal, close_on_signal, application);
  }
  MyApplication* self = MY_APPLICATION(application);
  self->session = new SessionClient(kApplicationId, [self] { force_closing(self); });

  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
}

static void my_application_shutdown(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  finish_closing(self);
  if (self->closingBound) g_source_remove(self->closingBound);
  self->closingBound = 0;
  delete std::exchange(self->session, nullptr);
  // The proxy core and the media server end with the host, and the plugin's worker puts the
  // desktop back where this host or a killed one set it.
  CorvelProxyPlugin::ShutdownAll();
  release_lock();

  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  delete std::exchange(self->session, nullptr);
  if (self->window) {
    g_object_remove_weak_pointer(G_OBJECT(self->window),
                                 reinterpret_cast<gpointer*>(&self->window));
    self->window = nullptr;
  }
  release_lock();
  g_clear_pointer(&self->entryArguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication* self) {
  self->entryArguments = nullptr;
  self->window = nullptr;
  self->closing = FALSE;
  self->gaveUp = FALSE;
  self->closingBound = 0;
  self->session = nullptr;
}

MyApplication* my_application_new() {
  g_set_prgname(kApplicationId);
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", kApplicationId,
                                     "flags", G_APPLICATION_NON_UNIQUE, nullptr));
}
