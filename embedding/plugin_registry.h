#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "embedding/binary_messenger.h"

typedef struct _GtkWidget GtkWidget;

namespace embedding {

// A plugin object kept alive by its registrar.
class Plugin {
 public:
  virtual ~Plugin() = default;
};

// What a plugin gets at registration: the messenger to the app logic and the view it lives in.
class PluginRegistrar {
 public:
  PluginRegistrar(std::string name, BinaryMessenger& messenger, GtkWidget* view)
      : name_(std::move(name)), messenger_(messenger), view_(view) {}

  const std::string& name() const { return name_; }
  BinaryMessenger& messenger() { return messenger_; }
  GtkWidget* view() const { return view_; }
  void addPlugin(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

 private:
  std::string name_;
  BinaryMessenger& messenger_;
  GtkWidget* view_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

// One registrar per plugin name.
class PluginRegistry {
 public:
  PluginRegistry(BinaryMessenger& messenger, GtkWidget* view)
      : messenger_(messenger), view_(view) {}

  PluginRegistrar& registrarForPlugin(const std::string& name);
  bool hasPlugin(const std::string& name) const { return registrars_.count(name) != 0; }

 private:
  BinaryMessenger& messenger_;
  GtkWidget* view_;
  std::map<std::string, std::unique_ptr<PluginRegistrar>> registrars_;
};

}  // namespace embedding
