#pragma once
// The warnings and criticals of GTK and the libraries under it while it lives, and an
// accessibility client's questions: the desktop's bridge asks every child that leaves a
// container for its name as it reports the change, which is when a widget half torn down
// complains.

#include <atk/atk.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace corvelo::testing {

class GtkWarnings {
 public:
  GtkWarnings() {
    for (const char* domain : kDomains)
      handlers_.push_back(g_log_set_handler(
          domain, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL),
          &GtkWarnings::record, this));
    listener_ = atk_add_global_event_listener(&GtkWarnings::askName,
                                              "Gtk:AtkObject:children-changed");
  }
  ~GtkWarnings() {
    if (listener_) atk_remove_global_event_listener(listener_);
    for (size_t i = 0; i < handlers_.size(); ++i) g_log_remove_handler(kDomains[i], handlers_[i]);
  }
  GtkWarnings(const GtkWarnings&) = delete;
  GtkWarnings& operator=(const GtkWarnings&) = delete;

  // Each "domain: message".
  std::vector<std::string> seen;

  // Walks the accessible tree under the widget as the bridge does when a window shows, so
  // that every accessible (a notebook's pages among them) exists and reports its changes.
  static void exploreAccessibles(GtkWidget* widget) {
    std::vector<AtkObject*> pending{gtk_widget_get_accessible(widget)};
    while (!pending.empty()) {
      AtkObject* object = pending.back();
      pending.pop_back();
      const int children = atk_object_get_n_accessible_children(object);
      for (int i = 0; i < children; ++i) {
        if (AtkObject* child = atk_object_ref_accessible_child(object, i)) {
          pending.push_back(child);
          g_object_unref(child);  // the parent keeps its children's accessibles
        }
      }
    }
  }
  // Whether the accessibility questions are asked at all here.
  bool listening() const { return listener_ != 0; }

 private:
  static constexpr const char* kDomains[] = {"Gtk", "Gdk", "Atk", "GLib-GObject", "GLib"};

  static void record(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer self) {
    static_cast<GtkWarnings*>(self)->seen.push_back(std::string(domain) + ": " + message);
  }
  static gboolean askName(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    // The values: the emitting accessible, the index, and the child.
    if (count >= 3 && G_VALUE_HOLDS_POINTER(&values[2])) {
      if (auto* child = static_cast<AtkObject*>(g_value_get_pointer(&values[2]));
          child && ATK_IS_OBJECT(child))
        atk_object_get_name(child);
    }
    return TRUE;
  }

  std::vector<guint> handlers_;
  guint listener_ = 0;
};

}  // namespace corvelo::testing
