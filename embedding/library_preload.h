#pragma once
// Opens a shared library on a thread of its own, so that the dynamic loader's work (mapping the
// library and those it needs, their relocations and constructors) overlaps the host's own start
// instead of holding the main loop.

#include <functional>
#include <string>

namespace embedding {

// Starts opening the library at path on a new thread; a second call for a path already begun
// does nothing.
void preloadLibrary(const std::string& path);

// Runs then from the GLib main loop (never inside this call) once the library at path has been
// opened or has failed to open. When nobody has begun the load by the time the loop runs again,
// it begins then, ahead of the loop's frames.
// A later dlopen of the path then finds the library loaded (or fails as quickly as the load did).
void whenLibraryLoaded(const std::string& path, std::function<void()> then);

}  // namespace embedding
