#include "embedding/library_preload.h"

#include <dlfcn.h>
#include <glib.h>

#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace embedding {
namespace {

// One load per path. `waiting` is touched only on the main loop; `begun` and `loaded` under the
// mutex.
struct Load {
  bool begun = false;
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

// Runs step(path) once from the GLib main loop, at the given priority.
void postForPath(gint priority, void (*step)(const std::string&), const std::string& path) {
  struct Post {
    void (*step)(const std::string&);
    std::string path;
  };
  g_idle_add_full(
      priority,
      [](gpointer data) -> gboolean {
        auto* post = static_cast<Post*>(data);
        post->step(post->path);
        return G_SOURCE_REMOVE;
      },
      new Post{step, path}, [](gpointer data) { delete static_cast<Post*>(data); });
}

void postRunWaiting(const std::string& path) {
  // Idle priority: the frames GTK has due are drawn before what waited for the library.
  postForPath(G_PRIORITY_DEFAULT_IDLE, runWaiting, path);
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

// True when the load of path had already been begun.
bool claim(const std::string& path) {
  std::lock_guard lock(loadsMutex());
  return std::exchange(loads()[path].begun, true);
}

void beginLoad(const std::string& path) {
  if (!claim(path)) std::thread(load, path).detach();
}

}  // namespace

void whenLibraryLoaded(const std::string& path, std::function<void()> then) {
  // Begun from the loop, ahead of its frames: the caller's set-up may still start threads, and
  // no thread can start while the loader works (a new thread's set-up takes the loader's lock).
  postForPath(G_PRIORITY_DEFAULT, beginLoad, path);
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
