#include "lib/core/async/main_loop_post.h"

#include <glib.h>

namespace corvelo {

namespace {

gboolean runOnce(gpointer data) {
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
  g_source_set_callback(source, runOnce, new std::function<void()>(std::move(fn)), destroy);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace corvelo
