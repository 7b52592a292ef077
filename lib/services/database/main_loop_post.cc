/*
 * Runs a function once on GLib's default main context. The function is kept on the heap, called by
 * runOnce, and freed by destroy.
 */
#include "lib/services/database/main_loop_post.h"

#include <glib.h>

namespace corvelo::database {

namespace {

gboolean runOnce(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void postToMainLoop(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, runOnce,
                             new std::function<void()>(std::move(fn)), destroy);
}

}  // namespace corvelo::database
