#include "embedding/view.h"

#include <gtk/gtk.h>

#include "embedding/library_preload.h"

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
  // The host has opened the library before its window (it is opened here otherwise); the
  // entry runs from the loop, never before the host's set-up has returned to it.
  loadLibraryThen(engine_->project().libraryPath(), [self = std::weak_ptr<View*>(self_)] {
    if (auto view = self.lock()) (*view)->engine_->run((*view)->widget_);
  });
}

View::~View() {
  self_.reset();
  registry_.reset();
  engine_.reset();
  g_object_unref(widget_);
}

}  // namespace embedding
