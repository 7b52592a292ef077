#pragma once
// Opens a shared library on a thread of its own, so that the dynamic loader's work (mapping the
// library and those it needs, their relocations and constructors) overlaps the host's own start
// instead of holding the main loop.

#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace embedding {

// Starts opening the library at path on a new thread; a second call for a path already begun
// does nothing.
void preloadLibrary(const std::string& path);

// Starts opening the library once the shown window has painted its first frame (or half a
// second after this call, should no frame come), so that the frame is drawn as fast as without
// the load: the first frame needs the dynamic loader (GtkBuilder finds its templates' types by
// dlsym, icons may need an image loader opened), whose lock the load holds for tens of ms. Begins at once when the window has no frame
// clock (it is not realized). Waiters of whenLibraryLoaded wait for this load meanwhile.
void preloadLibraryAfterFirstFrame(GtkWidget* window, const std::string& path);

// Runs then from the GLib main loop (never inside this call) once the library at path has been
// opened or has failed to open; begins the load when nobody has begun it or set it to begin.
// A later dlopen of the path then finds the library loaded (or fails as quickly as the load did).
void whenLibraryLoaded(const std::string& path, std::function<void()> then);

}  // namespace embedding
