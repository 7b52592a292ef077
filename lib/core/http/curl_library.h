#pragma once
// libcurl is opened at run time, not linked: it and the two dozen libraries it pulls in would
// otherwise load with the app logic and hold back the first frame. The network's start opens it
// on a worker thread; transfers wait for that (as they wait for the network's release) and then
// call curl through this table.

#include <curl/curl.h>

#include <functional>
#include <string>

namespace corvelo::curl_library {

// The curl functions the HTTP code calls, as curl_<name>.
#define CORVELO_CURL_FUNCTIONS(X) \
  X(global_init)                  \
  X(easy_init)                    \
  X(easy_setopt)                  \
  X(easy_getinfo)                 \
  X(easy_pause)                   \
  X(easy_cleanup)                 \
  X(easy_strerror)                \
  X(multi_init)                   \
  X(multi_setopt)                 \
  X(multi_add_handle)             \
  X(multi_remove_handle)          \
  X(multi_assign)                 \
  X(multi_socket_action)          \
  X(multi_info_read)              \
  X(slist_append)                 \
  X(slist_free_all)               \
  X(version_info)

struct Functions {
#define CORVELO_CURL_POINTER(name) decltype(&curl_##name) name = nullptr;
  CORVELO_CURL_FUNCTIONS(CORVELO_CURL_POINTER)
#undef CORVELO_CURL_POINTER
};

inline constexpr const char* kFileName = "libcurl.so.4";

// Opens file and resolves every function. Blocks for milliseconds, so it runs on a worker
// thread. Throws std::runtime_error("<file> could not be loaded: <why>") for a missing file or
// a missing function.
Functions open(const std::string& file);
// Whether this curl's curl_global_init may run while other threads run (its features say so);
// where it may not, the load runs it on the main loop, the one thread that calls curl.
bool initIsThreadSafe(const Functions& functions);
// curl_global_init, once per process and before any other call; throws as open does.
void initGlobal(const Functions& functions, const std::string& file);

// Begins the process's one load of libcurl on a worker thread unless it has begun (its set-up
// there too, or on the main loop where curl says that is not safe). Main loop.
void startLoading();
// Runs ready on the main loop once the load has ended, well or not (at once if it has);
// starts the load if needed. Readies run in the order they came.
void whenLoaded(std::function<void()> ready);
// After the load: whether it failed, and why.
bool failed();
const std::string& failure();
// After a good load: the functions. Main loop only.
const Functions& functions();

// Tests: the next load opens file instead, as if none had happened. Call it with no transfer
// waiting or running.
void reloadForTesting(const std::string& file);

}  // namespace corvelo::curl_library

namespace corvelo {
// The loaded functions, short: curl().easy_setopt(...).
inline const curl_library::Functions& curl() {
  return curl_library::functions();
}
}  // namespace corvelo
