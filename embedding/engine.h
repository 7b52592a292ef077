#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "embedding/applogic_abi.h"
#include "embedding/binary_messenger.h"

namespace embedding {

// Where the engine finds the app logic and its assets, and what it hands to the entry.
class Project {
 public:
  // Defaults: beside the running executable, "lib/libapplogic.so" and "data/assets".
  Project();
  Project(std::string libraryPath, std::string assetsPath);

  const std::string& libraryPath() const { return libraryPath_; }
  const std::string& assetsPath() const { return assetsPath_; }
  const std::string& executableDir() const { return executableDir_; }
  const std::vector<std::string>& entryArguments() const { return entryArguments_; }
  void setEntryArguments(std::vector<std::string> arguments) {
    entryArguments_ = std::move(arguments);
  }

  // The folder holding the running executable ("" when /proc/self/exe cannot be read).
  static std::string currentExecutableDir();

 private:
  std::string libraryPath_;
  std::string assetsPath_;
  std::string executableDir_;
  std::vector<std::string> entryArguments_;
};

// Runs the app logic in this process and carries messages between it and the host's plugins.
// Every message and every reply is delivered from the GLib main loop, never inside the call
// that sent it, as an engine on its own task runner would.
class Engine {
 public:
  explicit Engine(Project project);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The host side: plugins install handlers and send events to the app logic.
  BinaryMessenger& messenger();
  // The app logic side, as handed to the entry.
  const CorveloMessengerApi* appMessengerApi() const;

  // Loads the library and calls its entry with view (a GtkContainer*, may be null in tests).
  // A missing library or entry is a GLib warning and false, never a crash.
  bool run(void* view);
  bool running() const { return running_; }
  const Project& project() const { return project_; }

  struct State;

 private:
  Project project_;
  std::shared_ptr<State> state_;
  std::unique_ptr<BinaryMessenger> hostMessenger_;
  bool running_ = false;
};

}  // namespace embedding
