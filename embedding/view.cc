#include "embedding/view.h"

#include <gtk/gtk.h>

namespace embedding {

View::View(Project project) {
  widget_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_ref_sink(widget_);
  gtk_widget_set_name(widget_, "corvelo-view");
  // The host gives the view the keyboard focus; the app logic moves it to its own controls.
  gtk_widget_set_can_focus(widget_, TRUE);
  gtk_widget_set_hexpand(widget_, TRUE);
  gtk_widget_set_vexpand(widget_, TRUE);
  engine_ = std::make_unique<Engine>(std::move(project));
  registry_ = std::make_unique<PluginRegistry>(engine_->messenger(), widget_);
  startSource_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<View*>(data);
        self->startSource_ = 0;
        self->engine_->run(self->widget_);
        return G_SOURCE_REMOVE;
      },
      this);
}

View::~View() {
  if (startSource_) g_source_remove(startSource_);
  registry_.reset();
  engine_.reset();
  g_object_unref(widget_);
}

}  // namespace embedding
