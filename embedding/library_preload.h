#pragma once
// Opens the app logic's shared library on the main thread, ahead of the host's window, and
// tells the view's engine from the main loop once it is in. The load is not moved to a thread
// of its own: while a dlopen runs, anything else that needs the dynamic loader's lock waits
// (dlsym, a new thread's set-up), and a library constructor that needs a lock held by such a
// waiter would hang the start for good.

#include <functional>
#include <string>

namespace embedding {

// Opens the library at path on the calling thread (the main thread), once per path. A
// failure is left to the engine's own dlopen of the path to report.
void loadLibrary(const std::string& path);

// Opens the library at path as loadLibrary does, then runs then from the GLib main loop, never
// inside this call. The main thread only.
void loadLibraryThen(const std::string& path, std::function<void()> then);

}  // namespace embedding
