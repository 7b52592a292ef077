/*
 * Runs scheduler timers as GLib timeout sources on the default main context. sources_ maps each
 * timer id to a source reference that is held until the timer fires or is cancelled. Each source
 * carries a Pending closure, which GLib deletes when it drops the source.
 */
#include "lib/core/async/glib_scheduler.h"

#include <glib.h>

#include <algorithm>

#include "lib/core/async/task.h"

namespace corvelo {

// The data handed to fire: owner and id let it drop its own map entry.
struct GlibScheduler::Pending {
  GlibScheduler* owner;
  TimerId id;
  std::function<void()> fn;
};

GlibScheduler::~GlibScheduler() {
  for (auto& [id, source] : sources_) {
    g_source_destroy(source);
    g_source_unref(source);
  }
}

Scheduler::TimerId GlibScheduler::schedule(Duration delay, std::function<void()> fn) {
  const TimerId id = nextId_++;
  // Negative delays become zero, and very long ones are capped at the largest millisecond count a
  // guint holds.
  const auto ms = std::clamp<int64_t>(delay.count(), 0, G_MAXUINT);
  GSource* source = g_timeout_source_new(static_cast<guint>(ms));
  g_source_set_callback(source, &GlibScheduler::fire, new Pending{this, id, std::move(fn)},
                        [](gpointer data) { delete static_cast<Pending*>(data); });
  g_source_attach(source, g_main_context_default());
  sources_.emplace(id, source);
  return id;
}

int GlibScheduler::fire(void* data) {
  auto* pending = static_cast<Pending*>(data);
  auto it = pending->owner->sources_.find(pending->id);
  if (it != pending->owner->sources_.end()) {
    // Only the map's reference goes here; GLib holds the source until fire returns
    // G_SOURCE_REMOVE.
    g_source_unref(it->second);
    pending->owner->sources_.erase(it);
  }
  // The closure stays alive until GLib drops the source after this returns, so fn may
  // cancel or schedule timers freely.
  // An exception must not unwind through GLib's C frames.
  try {
    pending->fn();
  } catch (...) {
    detail::reportUnobservedException(std::current_exception());
  }
  return G_SOURCE_REMOVE;
}

void GlibScheduler::cancel(TimerId id) {
  auto it = sources_.find(id);
  // Ids that already fired or were cancelled are ignored.
  if (it == sources_.end()) return;
  GSource* source = it->second;
  sources_.erase(it);
  g_source_destroy(source);
  g_source_unref(source);
}

SteadyTime GlibScheduler::now() const {
  return std::chrono::steady_clock::now();
}

WallTime GlibScheduler::wallNow() const {
  return std::chrono::system_clock::now();
}

}  // namespace corvelo
