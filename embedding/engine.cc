/*
 * Hosts the app logic library in-process and carries byte messages both ways through a shared
 * State. The State holds the host-side handlers, the app-side C callbacks and the C function table
 * handed to the entry. The C functions find the State through a numeric id in a global registry.
 * Every delivery and every reply is queued with post() onto the GLib main loop and holds only a
 * weak reference, so queued work does nothing once the Engine is gone. Host-to-app messages carry
 * a heap CorveloResponseHandle that appRespond consumes, and app-to-host replies return through
 * the caller's C reply callback.
 */
#include "embedding/engine.h"

#include <dlfcn.h>
#include <glib.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <functional>

namespace embedding {

struct AppHandler {
  CorveloMessageCallback callback = nullptr;
  void* userData = nullptr;
};

struct Engine::State {
  // Cleared first in ~Engine, so a job that can still lock the State does not run.
  bool alive = true;
  std::map<std::string, BinaryMessageHandler> hostHandlers;
  std::map<std::string, AppHandler> appHandlers;
  CorveloMessengerApi api{};
};

}  // namespace embedding

// Carries the host's reply function across the C boundary; appRespond deletes it after one use.
struct CorveloResponseHandle {
  embedding::BinaryReply reply;
};

namespace embedding {
namespace {

// Runs fn from the main loop while the engine's state is alive.
void post(const std::shared_ptr<Engine::State>& state, std::function<void()> fn) {
  struct Job {
    std::weak_ptr<Engine::State> state;
    std::function<void()> fn;
  };
  // The destroy notify frees the Job once the idle source is removed, whether or not fn ran.
  auto* job = new Job{state, std::move(fn)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        // Returning G_SOURCE_REMOVE after the first dispatch makes each job run at most once.
        if (auto state = job->state.lock(); state && state->alive) job->fn();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<Job*>(data); });
}

// The C side names an engine by a number, never by a pointer, so a call that comes after the
// engine is gone finds nothing instead of touching freed memory.
std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<uintptr_t, std::weak_ptr<Engine::State>>& registry() {
  // This map is never deleted, so no destructor runs for it at exit.
  static auto* engines = new std::map<uintptr_t, std::weak_ptr<Engine::State>>();
  return *engines;
}

uintptr_t registerState(const std::shared_ptr<Engine::State>& state) {
  // Ids start at 1 and only grow, so the id of a destroyed engine never names a newer one.
  static uintptr_t next = 1;
  std::lock_guard lock(registryMutex());
  uintptr_t id = next++;
  registry()[id] = state;
  return id;
}

void unregisterState(void* engine) {
  std::lock_guard lock(registryMutex());
  registry().erase(reinterpret_cast<uintptr_t>(engine));
}

std::shared_ptr<Engine::State> stateOf(void* engine) {
  std::lock_guard lock(registryMutex());
  auto it = registry().find(reinterpret_cast<uintptr_t>(engine));
  // Yields null both for an unknown id and for a State whose last owner has gone.
  return it == registry().end() ? nullptr : it->second.lock();
}

void appSend(void* engine, const char* channel, const uint8_t* data, size_t size,
             CorveloReplyCallback reply, void* userData) {
  auto state = stateOf(engine);
  if (!state || !channel) return;
  // The bytes are copied now because the handler runs later, from the main loop.
  std::vector<uint8_t> message(data, data + (data ? size : 0));
  post(state, [weak = std::weak_ptr(state), name = std::string(channel),
               message = std::move(message), reply, userData]() {
    auto state = weak.lock();
    if (!state) return;
    // Answers go back through the main loop too, once.
    BinaryReply answer = [weak, reply, userData](std::vector<uint8_t> bytes) {
      auto state = weak.lock();
      if (!state || !reply) return;
      post(state, [reply, userData, bytes = std::move(bytes)]() {
        // Empty bytes go back as a null pointer with size 0, which is the ABI's answer for a
        // message no handler took.
        reply(bytes.empty() ? nullptr : bytes.data(), bytes.size(), userData);
      });
    };
    auto it = state->hostHandlers.find(name);
    if (it == state->hostHandlers.end()) {
      answer({});
      return;
    }
    BinaryMessageHandler handler = it->second;  // a handler may replace itself
    handler(message, std::move(answer));
  });
}

void appSetHandler(void* engine, const char* channel, CorveloMessageCallback callback,
                   void* userData) {
  auto state = stateOf(engine);
  if (!state || !channel) return;
  if (callback) {
    state->appHandlers[channel] = AppHandler{callback, userData};
  } else {
    state->appHandlers.erase(channel);
  }
}

void appRespond(void* engine, CorveloResponseHandle* handle, const uint8_t* data, size_t size) {
  if (!handle) return;
  // Owning the handle from here on means it is freed even when the engine is gone and the reply is
  // dropped.
  std::unique_ptr<CorveloResponseHandle> owned(handle);
  if (!stateOf(engine)) return;
  // The reply function posts the bytes to the host's reply on a later main-loop turn.
  owned->reply(std::vector<uint8_t>(data, data + (data ? size : 0)));
}

class HostMessenger : public BinaryMessenger {
 public:
  explicit HostMessenger(std::shared_ptr<Engine::State> state) : state_(std::move(state)) {}

  void send(const std::string& channel, std::vector<uint8_t> message,
            BinaryReply reply) override {
    std::weak_ptr<Engine::State> weak = state_;
    post(state_, [weak, channel, message = std::move(message), reply = std::move(reply)]() {
      auto state = weak.lock();
      if (!state) return;
      BinaryReply answer = [weak, reply](std::vector<uint8_t> bytes) {
        auto state = weak.lock();
        if (!state || !reply) return;
        // The host's reply also runs on a later main-loop turn, never inside respond().
        post(state, [reply, bytes = std::move(bytes)]() mutable { reply(std::move(bytes)); });
      };
      auto it = state->appHandlers.find(channel);
      if (it == state->appHandlers.end()) {
        answer({});
        return;
      }
      // This is a copy, so the callback may replace or remove its own entry while it runs.
      AppHandler handler = it->second;
      // appRespond frees this handle when the app logic answers.
      auto* handle = new CorveloResponseHandle{std::move(answer)};
      handler.callback(message.empty() ? nullptr : message.data(), message.size(), handle,
                       handler.userData);
    });
  }

  // Handlers are looked up when each queued message is delivered, so a message already queued
  // reaches whichever handler is installed at that time.
  void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
    if (handler) {
      state_->hostHandlers[channel] = std::move(handler);
    } else {
      state_->hostHandlers.erase(channel);
    }
  }

 private:
  std::shared_ptr<Engine::State> state_;
};

std::string joinPath(const std::string& folder, const std::string& name) {
  // An empty folder means the executable path is unknown, and it leaves name relative to the
  // working folder.
  if (folder.empty()) return name;
  return folder + "/" + name;
}

}  // namespace

Project::Project() : executableDir_(currentExecutableDir()) {
  libraryPath_ = joinPath(executableDir_, "lib/libapplogic.so");
  assetsPath_ = joinPath(executableDir_, "data/assets");
}

Project::Project(std::string libraryPath, std::string assetsPath)
    : libraryPath_(std::move(libraryPath)),
      assetsPath_(std::move(assetsPath)),
      executableDir_(currentExecutableDir()) {}

std::string Project::currentExecutableDir() {
  char buffer[PATH_MAX];
  // readlink does not terminate the text, so the string is built from the returned length n.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<size_t>(n));
  auto slash = path.rfind('/');
  // For /opt/app/bin/host this gives /opt/app/bin.
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

Engine::Engine(Project project)
    : project_(std::move(project)), state_(std::make_shared<State>()) {
  hostMessenger_ = std::make_unique<HostMessenger>(state_);
  // The api's engine field carries the registry id, not a pointer to the State.
  state_->api.engine = reinterpret_cast<void*>(registerState(state_));
  state_->api.send = appSend;
  state_->api.set_handler = appSetHandler;
  state_->api.respond = appRespond;
}

Engine::~Engine() {
  // Queued jobs are marked dead before the id leaves the registry, so neither later C calls nor
  // queued jobs reach this engine.
  state_->alive = false;
  unregisterState(state_->api.engine);
}

BinaryMessenger& Engine::messenger() { return *hostMessenger_; }

const CorveloMessengerApi* Engine::appMessengerApi() const { return &state_->api; }

bool Engine::run(void* view) {
  // A second call after success does nothing and reports success again.
  if (running_) return true;
  void* library = dlopen(project_.libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    g_warning("Failed to load the app logic %s: %s", project_.libraryPath().c_str(), dlerror());
    return false;
  }
  auto entry = reinterpret_cast<CorveloEntryFunction>(dlsym(library, CORVELO_ENTRY_SYMBOL));
  if (!entry) {
    g_warning("The app logic %s has no entry %s", project_.libraryPath().c_str(),
              CORVELO_ENTRY_SYMBOL);
    dlclose(library);
    return false;
  }
  // The library stays loaded for the life of the process: it owns widgets and callbacks.
  std::vector<const char*> argv;
  // argv points into the Project's strings, which outlive the call. The array ends with a null
  // entry, which argc does not count.
  for (const auto& argument : project_.entryArguments()) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  CorveloEntryArgs args{static_cast<int>(project_.entryArguments().size()),
                        argv.data(),
                        view,
                        &state_->api,
                        project_.assetsPath().c_str(),
                        project_.executableDir().c_str()};
  // The entry runs synchronously, and args only needs to live for this call.
  int status = entry(&args);
  if (status != 0) {
    g_warning("The app logic entry failed with status %d", status);
    // running_ stays false, so running() keeps reporting that the app logic has not started.
    return false;
  }
  running_ = true;
  return true;
}

}  // namespace embedding
