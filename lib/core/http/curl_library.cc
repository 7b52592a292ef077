/*
 * Loads libcurl once per process on a worker thread and hands the result to callers on the main
 * loop. startLoading moves the shared State from NotStarted to Loading and runs open, plus
 * initGlobal where curl's features allow it, on a worker. The completion callback, finish, then
 * stores the functions and any failure, runs initGlobal itself when that was deferred, and
 * releases every queued ready in order. whenLoaded queues readies until the stage is Loaded. The
 * generation counter lets reloadForTesting make an earlier load's finish a no-op.
 */
#include "lib/core/http/curl_library.h"

#include <dlfcn.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "lib/core/async/offload.h"

namespace corvelo::curl_library {
namespace {

enum class Stage { NotStarted, Loading, Loaded };

struct State {
  std::string file = kFileName;
  Stage stage = Stage::NotStarted;
  // Tells a load that a test's reload has made stale from the current one.
  int generation = 0;
  Functions functions;
  std::string failure;
  std::vector<std::function<void()>> waiting;
};

State& state() {
  static auto* instance = new State();  // never destroyed: curl outlives the statics
  return *instance;
}

struct Outcome {
  Functions functions;
  std::string failure;
  bool initOnMainLoop = false;
};

void finish(int generation, const std::string& file, const Outcome& outcome) {
  State& s = state();
  // A load started before reloadForTesting is stale: its outcome is dropped and the stage stays as
  // the reload left it.
  if (generation != s.generation) return;
  s.stage = Stage::Loaded;
  s.functions = outcome.functions;
  s.failure = outcome.failure;
  // Set only after open succeeded, so a failed open never reaches initGlobal here; an init failure
  // becomes the load's failure, with the functions still stored.
  if (outcome.initOnMainLoop) {
    try {
      initGlobal(s.functions, file);
    } catch (const std::exception& e) {
      s.failure = e.what();
    }
  }
  // A ready may start another transfer: it runs at once, as the load has ended.
  std::vector<std::function<void()>> waiting;
  // Swapping first means a ready that calls whenLoaded sees Loaded and runs at once, instead of
  // appending to the vector being iterated.
  waiting.swap(s.waiting);
  for (auto& ready : waiting) ready();
}

}  // namespace

Functions open(const std::string& file) {
  auto failure = [&file](const std::string& why) {
    return std::runtime_error(file + " could not be loaded: " + why);
  };
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  // dlerror gives the loader's reason, for example a file not found on the library path.
  if (!library) throw failure(dlerror());
  Functions f;
// On any missing symbol the library is closed and the partly filled table is discarded, so open
// either returns every pointer or throws.
#define CORVELO_CURL_RESOLVE(name)                                            \
  f.name = reinterpret_cast<decltype(f.name)>(dlsym(library, "curl_" #name)); \
  if (!f.name) {                                                              \
    const char* why = dlerror();                                              \
    const std::string text = why ? why : "no function curl_" #name;           \
    dlclose(library);                                                         \
    throw failure(text);                                                      \
  }
  CORVELO_CURL_FUNCTIONS(CORVELO_CURL_RESOLVE)
#undef CORVELO_CURL_RESOLVE
  // The library stays open for good, as curl's global state lives in it.
  return f;
}

bool initIsThreadSafe(const Functions& functions) {
  const curl_version_info_data* info = functions.version_info(CURLVERSION_NOW);
  // A null info counts as not thread-safe, which sends initGlobal to the main loop.
  return info && (info->features & CURL_VERSION_THREADSAFE);
}

void initGlobal(const Functions& functions, const std::string& file) {
  // curl counts the calls, so a test's second load is harmless.
  if (const CURLcode code = functions.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    throw std::runtime_error(
        file + " could not be loaded: curl_global_init failed: " + functions.easy_strerror(code));
  }
}

void startLoading() {
  State& s = state();
  // Loading or Loaded returns here, so repeated calls from several waiters start one load.
  if (s.stage != Stage::NotStarted) return;
  s.stage = Stage::Loading;
  // Shared because the worker lambda writes it and the completion lambda reads it later.
  auto outcome = std::make_shared<Outcome>();
  detail::runOnWorker(
      [outcome, file = s.file] {
        try {
          outcome->functions = open(file);
          outcome->initOnMainLoop = !initIsThreadSafe(outcome->functions);
          if (!outcome->initOnMainLoop) initGlobal(outcome->functions, file);
        } catch (const std::exception& e) {
          outcome->failure = e.what();
        }
      },
      [outcome, file = s.file, generation = s.generation] { finish(generation, file, *outcome); });
}

void whenLoaded(std::function<void()> ready) {
  State& s = state();
  if (s.stage == Stage::Loaded) {
    ready();
    return;
  }
  // Queued before startLoading so the load's finish releases it; when a load is already under way
  // startLoading returns and the ready simply waits.
  s.waiting.push_back(std::move(ready));
  startLoading();
}

// Before the load ends the failure is empty, so this reads false.
bool failed() {
  return !state().failure.empty();
}

const std::string& failure() {
  return state().failure;
}

const Functions& functions() {
  return state().functions;
}

void reloadForTesting(const std::string& file) {
  State& s = state();
  s.file = file;
  s.stage = Stage::NotStarted;
  // Bumping the generation makes an outstanding finish from the old load return without touching
  // state.
  ++s.generation;
  s.functions = Functions();
  s.failure.clear();
  // Readies queued before the reload keep waiting and are served by the new load.
  if (!s.waiting.empty()) startLoading();
}

}  // namespace corvelo::curl_library
