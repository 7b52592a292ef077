#include "lib/core/async/main_loop_post.h"

#include <glib.h>

// GLib hands the job over under locks of its own that a thread sanitizer cannot see (futexes,
// not pthread mutexes); in such a build the hand-over is told to it, so it reports only races
// of the code itself.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define CORVELO_HANDED_OVER(address) __tsan_release(address)
#define CORVELO_TAKEN_OVER(address) __tsan_acquire(address)
#else
#define CORVELO_HANDED_OVER(address) static_cast<void>(0)
#define CORVELO_TAKEN_OVER(address) static_cast<void>(0)
#endif

namespace corvelo {

namespace {

gboolean runOnce(gpointer data) {
  CORVELO_TAKEN_OVER(data);
  CORVELO_TAKEN_OVER(g_main_current_source());
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void postToMainLoop(std::function<void()> fn) {
  // An idle source, not g_main_context_invoke: that one runs fn right here on the calling
  // thread whenever it can acquire the default context.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  auto* job = new std::function<void()>(std::move(fn));
  g_source_set_callback(source, runOnce, job, destroy);
  CORVELO_HANDED_OVER(job);
  CORVELO_HANDED_OVER(source);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace corvelo
