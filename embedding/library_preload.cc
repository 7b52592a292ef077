#include "embedding/library_preload.h"

#include <dlfcn.h>
#include <glib.h>

#include <set>

namespace embedding {
namespace {

// The paths opened so far. Never destroyed: the libraries stay open for the process.
std::set<std::string>& loadedPaths() {
  static auto* paths = new std::set<std::string>();
  return *paths;
}

}  // namespace

void loadLibrary(const std::string& path) {
  if (!loadedPaths().insert(path).second) return;
  // The handle is dropped on purpose: the library stays open for the process, and the engine's
  // own dlopen of it takes a reference of its own.
  dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void loadLibraryThen(const std::string& path, std::function<void()> then) {
  loadLibrary(path);
  // Idle priority: the frames GTK has due are drawn first, and the caller's set-up is done.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(then)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace embedding
