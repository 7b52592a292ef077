// A libcurl of the tests' own: the functions the app resolves, doing nothing, with a feature
// set the test chooses, and a note of the thread that ran curl_global_init.
#include <curl/curl.h>
#include <pthread.h>

namespace {
// Set by the test through fake_curl_set_thread_safe and reported by curl_version_info.
bool threadSafe = false;
// Recorded by curl_global_init; it only means something once initCalls is above zero, which
// fake_curl_init_ran_on checks first.
pthread_t initThread;
int initCalls = 0;
}  // namespace

extern "C" {
// Also zeroes the call count, so each reload in the test counts its own set-up.
__attribute__((visibility("default"))) void fake_curl_set_thread_safe(int safe) {
  threadSafe = safe != 0;
  initCalls = 0;
}
__attribute__((visibility("default"))) int fake_curl_init_calls() {
  return initCalls;
}
__attribute__((visibility("default"))) int fake_curl_init_ran_on(pthread_t thread) {
  return initCalls > 0 && pthread_equal(initThread, thread);
}

// Records the calling thread so the test can tell the main loop from a worker.
CURLcode curl_global_init(long) {
  initThread = pthread_self();
  ++initCalls;
  return CURLE_OK;
}
curl_version_info_data* curl_version_info(CURLversion) {
  static curl_version_info_data info{};
  // Only the thread-safe feature bit is set or cleared, and the load decides from it where to run
  // curl_global_init.
  info.features = threadSafe ? CURL_VERSION_THREADSAFE : 0;
  return &info;
}
// No transfer is made here: handle makers return null and the rest report failure.
CURL* curl_easy_init() {
  return nullptr;
}
CURLcode curl_easy_setopt(CURL*, CURLoption, ...) {
  return CURLE_FAILED_INIT;
}
CURLcode curl_easy_getinfo(CURL*, CURLINFO, ...) {
  return CURLE_FAILED_INIT;
}
CURLcode curl_easy_pause(CURL*, int) {
  return CURLE_FAILED_INIT;
}
void curl_easy_cleanup(CURL*) {}
const char* curl_easy_strerror(CURLcode) {
  return "fake";
}
CURLM* curl_multi_init() {
  return nullptr;
}
CURLMcode curl_multi_setopt(CURLM*, CURLMoption, ...) {
  return CURLM_BAD_HANDLE;
}
CURLMcode curl_multi_add_handle(CURLM*, CURL*) {
  return CURLM_BAD_HANDLE;
}
CURLMcode curl_multi_remove_handle(CURLM*, CURL*) {
  return CURLM_BAD_HANDLE;
}
CURLMcode curl_multi_assign(CURLM*, curl_socket_t, void*) {
  return CURLM_BAD_HANDLE;
}
CURLMcode curl_multi_socket_action(CURLM*, curl_socket_t, int, int*) {
  return CURLM_BAD_HANDLE;
}
CURLMsg* curl_multi_info_read(CURLM*, int*) {
  return nullptr;
}
struct curl_slist* curl_slist_append(struct curl_slist*, const char*) {
  return nullptr;
}
void curl_slist_free_all(struct curl_slist*) {}
}
