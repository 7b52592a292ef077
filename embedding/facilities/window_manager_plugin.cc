/*
 * Gives the app logic control of the window that holds the view, over the "corvelo/window_manager"
 * channel. The constructor finds that window once, keeps a weak pointer to it and connects GTK
 * signal handlers that report window events through emit. handle() applies each method call to the
 * window. If the window was never found or has since been finalized, every call is refused with
 * "no-window". preventClose_ links the "setPreventClose" call to the delete-event handler.
 */
#include <gtk/gtk.h>

#include "embedding/facilities/channel_plugin.h"
#include "embedding/facilities/facilities.h"

namespace embedding {
namespace {

// Window management for the app logic: title, sizes, placement, visibility, and the window's
// events sent back as "onEvent".
class WindowManagerPlugin : public ChannelPlugin {
 public:
  explicit WindowManagerPlugin(PluginRegistrar& registrar)
      : ChannelPlugin(registrar, "corvelo/window_manager") {
    // The view must already sit inside a GtkWindow when the plugin is constructed; otherwise
    // window_ stays null and no signals are connected.
    GtkWidget* toplevel = view() ? gtk_widget_get_toplevel(view()) : nullptr;
    if (toplevel && GTK_IS_WINDOW(toplevel)) {
      window_ = GTK_WINDOW(toplevel);
      // GObject sets window_ back to null when the window is finalized, so later calls get
      // "no-window" instead of touching a freed window.
      g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
      connect("delete-event", G_CALLBACK(onDelete));
      connect("window-state-event", G_CALLBACK(onState));
      connect("focus-in-event", G_CALLBACK(onFocusIn));
      connect("focus-out-event", G_CALLBACK(onFocusOut));
      connect("show", G_CALLBACK(onShow));
      connect("hide", G_CALLBACK(onHide));
    }
  }

  ~WindowManagerPlugin() override {
    if (!window_) return;
    // Handlers are disconnected because each one was given this plugin as its data; if the window
    // is already gone, the early return skips this step.
    for (gulong id : handlers_) g_signal_handler_disconnect(window_, id);
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }

 private:
  void connect(const char* signal, GCallback callback) {
    // The handler id is kept so the destructor can disconnect it.
    handlers_.push_back(g_signal_connect(window_, signal, callback, this));
  }

  void emit(const char* eventName) {
    // Every window event reaches the app logic as "onEvent" with a single "eventName" entry.
    channel().invokeMethod("onEvent", EncodableMap{{"eventName", std::string(eventName)}});
  }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WindowManagerPlugin*>(data);
    // "close" is sent before the decision is taken. Returning TRUE stops the delete-event, so the
    // window stays open and the app logic can decide what to do.
    self->emit("close");
    return self->preventClose_ ? TRUE : FALSE;
  }

  // One state event can change several flags at once. For example, a maximized window being
  // minimized reports only ICONIFIED as changed, so only "minimize" is sent, while a change of
  // both flags sends two events.
  static gboolean onState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<WindowManagerPlugin*>(data);
    auto changed = event->changed_mask;
    auto state = event->new_window_state;
    if (changed & GDK_WINDOW_STATE_ICONIFIED) {
      self->emit(state & GDK_WINDOW_STATE_ICONIFIED ? "minimize" : "restore");
    }
    if (changed & GDK_WINDOW_STATE_MAXIMIZED) {
      self->emit(state & GDK_WINDOW_STATE_MAXIMIZED ? "maximize" : "unmaximize");
    }
    // Returning FALSE lets GTK and any other handlers still process the event.
    return FALSE;
  }

  static gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WindowManagerPlugin*>(data)->emit("focus");
    return FALSE;
  }
  static gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WindowManagerPlugin*>(data)->emit("blur");
    return FALSE;
  }
  static void onShow(GtkWidget*, gpointer data) { static_cast<WindowManagerPlugin*>(data)->emit("show"); }
  static void onHide(GtkWidget*, gpointer data) { static_cast<WindowManagerPlugin*>(data)->emit("hide"); }

  void handle(const MethodCall& call, std::unique_ptr<MethodResult> result) override {
    if (!window_) {
      result->error("no-window", "the view is not inside a window");
      return;
    }
    const std::string& m = call.method;
    GtkWidget* widget = GTK_WIDGET(window_);
    GdkWindow* gdkWindow = gtk_widget_get_window(widget);
    // The state is read once, before dispatch. A window that is not realized has no GdkWindow, so
    // its state counts as 0 and "isMinimized" answers false.
    auto state = gdkWindow ? gdk_window_get_state(gdkWindow) : GdkWindowState(0);
    if (m == "setTitle") {
      const auto* title = argument<std::string>(call, "title");
      if (!title) return result->error("bad-arguments", "setTitle needs a title");
      gtk_window_set_title(window_, title->c_str());
      // A header bar shows its own title.
      GtkWidget* bar = gtk_window_get_titlebar(window_);
      // A header bar shows its own title, so the title is set there as well.
      if (bar && GTK_IS_HEADER_BAR(bar)) gtk_header_bar_set_title(GTK_HEADER_BAR(bar), title->c_str());
    } else if (m == "setMinimumSize") {
      const auto* width = argument<int32_t>(call, "width");
      const auto* height = argument<int32_t>(call, "height");
      if (!width || !height) return result->error("bad-arguments", "setMinimumSize needs width and height");
      // On the toplevel, the size request acts as the window's minimum size.
      gtk_widget_set_size_request(widget, *width, *height);
    } else if (m == "maximize") {
      gtk_window_maximize(window_);
    } else if (m == "isMaximized") {
      // Query methods return their own value here instead of falling through to success(true).
      return result->success(EncodableValue(gtk_window_is_maximized(window_) != FALSE));
    } else if (m == "center") {
      centre();
    } else if (m == "show") {
      gtk_widget_show(widget);
      // Deiconifying as well brings back a window that was minimized and not only hidden.
      gtk_window_deiconify(window_);
    } else if (m == "hide") {
      gtk_widget_hide(widget);
    } else if (m == "focus") {
      // Presenting raises the window and asks for focus, showing it first if it is hidden.
      gtk_window_present(window_);
    } else if (m == "isVisible") {
      return result->success(EncodableValue(gtk_widget_is_visible(widget) != FALSE));
    } else if (m == "isMinimized") {
      return result->success(EncodableValue((state & GDK_WINDOW_STATE_ICONIFIED) != 0));
    } else if (m == "minimize") {
      gtk_window_iconify(window_);
    } else if (m == "setPreventClose") {
      const auto* value = argument<bool>(call, "value");
      // A missing or non-bool value turns close prevention off.
      preventClose_ = value && *value;
    } else if (m == "close") {
      // Closing goes through delete-event, so onDelete still sends "close" and preventClose_ still
      // applies.
      gtk_window_close(window_);
    } else if (m == "destroy") {
      // Destroying skips delete-event, so preventClose_ cannot stop it; after this, window_
      // becomes null through the weak pointer.
      gtk_widget_destroy(widget);
    } else {
      return result->notImplemented();
    }
    result->success(EncodableValue(true));
  }

  // Centres on the window's monitor; works after the window was shown, unlike set_position.
  void centre() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_));
    // The monitor holding the window is used when it is realized; otherwise the primary monitor is
    // used.
    GdkMonitor* monitor = gdkWindow ? gdk_display_get_monitor_at_window(display, gdkWindow)
                                    : gdk_display_get_primary_monitor(display);
    if (!monitor) {
      // With no monitor found, placement is left to GTK's own centring.
      gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
      return;
    }
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    // For example, with a work area at (0, 0) of 1920×1080 and a window of 800×600, the window
    // moves to (560, 240); integer division drops half pixels.
    gtk_window_move(window_, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  }

  GtkWindow* window_ = nullptr;
  // One id for each connected signal, used only by the destructor.
  std::vector<gulong> handlers_;
  // Read by onDelete; false until "setPreventClose" is called with true.
  bool preventClose_ = false;
};

}  // namespace

void registerWindowManagerPlugin(PluginRegistrar& registrar) {
  registrar.addPlugin(std::make_unique<WindowManagerPlugin>(registrar));
}

}  // namespace embedding
