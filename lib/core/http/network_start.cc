#include "lib/core/http/network_start.h"

#include <vector>

#include "lib/core/async/timer.h"
#include "lib/core/http/curl_library.h"

namespace corvelo::network_start {
namespace {

struct State {
  bool held = false;
  std::vector<std::function<void()>> kept;
  Timer limit;
};

State& state() {
  static auto* instance = new State();  // never destroyed: a kept start may outlive statics
  return *instance;
}

}  // namespace

void hold(Duration limit) {
  state().held = true;
  state().limit = Timer::oneShot(limit, release);
}

void release() {
  State& s = state();
  s.held = false;
  s.limit = Timer();
  // libcurl opens on a worker now, whether or not a transfer waits yet.
  curl_library::startLoading();
  // A start may begin another transfer: it runs at once, as the network is no longer held.
  std::vector<std::function<void()>> kept;
  kept.swap(s.kept);
  for (auto& start : kept) start();
}

bool held() { return state().held; }

void whenReleased(std::function<void()> start) {
  if (state().held) {
    state().kept.push_back(std::move(start));
  } else {
    start();
  }
}

}  // namespace corvelo::network_start
