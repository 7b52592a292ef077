#pragma once
// Opens a shared library on a thread of its own, so that the dynamic loader's work (mapping the
// library and those it needs, their relocations and constructors) overlaps the host's own start
// instead of holding the main loop.

#include <functional>
#include <string>

namespace embedding {

// Runs then from the GLib main loop (never inside this call) once the library at path has been
// opened or has failed to open. The first call for a path begins its load from the loop, ahead
// of the loop's frames, so that the caller's set-up (and the threads it starts) comes first.
// A later dlopen of the path then finds the library loaded (or fails as quickly as the load did).
void whenLibraryLoaded(const std::string& path, std::function<void()> then);

}  // namespace embedding
