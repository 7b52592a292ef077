#include "embedding/library_preload.h"

#include <dlfcn.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace embedding {
namespace {

// One load per path. `waiting` is touched only on the main loop; `loaded` under the mutex.
struct Load {
  bool loaded = false;
  std::vector<std::function<void()>> waiting;
};

std::mutex& loadsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Never destroyed: a load thread may still finish while the process exits.
std::map<std::string, Load>& loads() {
  static auto* all = new std::map<std::string, Load>();
  return *all;
}

// Every caller of the path's load that is waiting now, from the main loop.
void runWaiting(const std::string& path) {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(loadsMutex());
    callbacks.swap(loads()[path].waiting);
  }
  for (auto& callback : callbacks) callback();
}

void postRunWaiting(const std::string& path) {
  // Idle priority: the frames GTK has due are drawn before what waited for the library.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        runWaiting(*static_cast<std::string*>(data));
        return G_SOURCE_REMOVE;
      },
      new std::string(path), [](gpointer data) { delete static_cast<std::string*>(data); });
}

void load(const std::string& path) {
  // The handle is dropped on purpose: the library stays open for the process, and the engine's
  // own dlopen of it takes a reference of its own. A failure is reported by that dlopen.
  dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  {
    std::lock_guard lock(loadsMutex());
    loads()[path].loaded = true;
  }
  postRunWaiting(path);
}

// True when the load of path had already been begun or set to begin.
bool claim(const std::string& path) {
  std::lock_guard lock(loadsMutex());
  if (loads().contains(path)) return true;
  loads()[path];
  return false;
}

void begin(const std::string& path) {
  if (!claim(path)) std::thread(load, path).detach();
}

// The load set to begin at a window's first painted frame, or at the deadline if no frame
// comes (a window on a hidden workspace may get none). Lives until one of the two fires.
struct FrameStart {
  std::string path;
  GdkFrameClock* clock = nullptr;
  gulong afterPaint = 0;
  guint deadline = 0;

  void start() {
    g_signal_handler_disconnect(clock, afterPaint);
    g_source_remove(deadline);
    g_object_unref(clock);
    std::thread(load, path).detach();
    delete this;
  }
};

constexpr guint kFrameDeadlineMs = 500;

}  // namespace

void preloadLibrary(const std::string& path) { begin(path); }

void preloadLibraryAfterFirstFrame(GtkWidget* window, const std::string& path) {
  if (claim(path)) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
  if (!clock) {
    std::thread(load, path).detach();
    return;
  }
  auto* start = new FrameStart{path, GDK_FRAME_CLOCK(g_object_ref(clock))};
  start->afterPaint = g_signal_connect_swapped(
      clock, "after-paint", G_CALLBACK(+[](FrameStart* start) { start->start(); }), start);
  start->deadline = g_timeout_add(kFrameDeadlineMs, [](gpointer data) -> gboolean {
    static_cast<FrameStart*>(data)->start();
    return G_SOURCE_REMOVE;
  }, start);
}

void whenLibraryLoaded(const std::string& path, std::function<void()> then) {
  begin(path);
  bool loaded = false;
  {
    std::lock_guard lock(loadsMutex());
    Load& entry = loads()[path];
    entry.waiting.push_back(std::move(then));
    loaded = entry.loaded;
  }
  if (loaded) postRunWaiting(path);
}

}  // namespace embedding
