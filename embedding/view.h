#pragma once

#include <memory>

#include "embedding/engine.h"
#include "embedding/plugin_registry.h"

typedef struct _GtkWidget GtkWidget;

namespace embedding {

// The container in the host window that the app logic draws into. Creating it creates the
// engine; the app logic's entry runs from the main loop once the host has finished setting
// up (so every plugin is registered before the first message arrives) and the library is
// loaded.
class View {
 public:
  explicit View(Project project);
  ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  GtkWidget* widget() const { return widget_; }
  Engine& engine() { return *engine_; }
  PluginRegistry& registry() { return *registry_; }

 private:
  GtkWidget* widget_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<PluginRegistry> registry_;
  // Whether the view still exists, for the start that waits for the library.
  std::shared_ptr<View*> self_ = std::make_shared<View*>(this);
};

}  // namespace embedding
