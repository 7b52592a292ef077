/*
 * Serves the host side of the proxy channel on an engine built from project paths that do not
 * exist. Each incoming call is logged with its time since construction. A held method's result is
 * kept unanswered, and any other method gets its set answer, or true.
 */
#include "services/shell/shell_fakes.h"

#include <algorithm>

namespace corvelo::testing {

// engine_, app_ and host_ are declared in this order, and the initialisers rely on it because both
// messengers come from engine_.
FakeProxyHost::FakeProxyHost()
    : engine_(embedding::Project("/nonexistent/libapplogic.so", "/nonexistent")),
      app_(engine_.appMessengerApi()),
      host_(engine_.messenger(), "corvel.proxy") {
  host_.setMethodCallHandler(
      [this](const embedding::MethodCall& call, std::unique_ptr<embedding::MethodResult> result) {
        calls.push_back({call.method, std::chrono::duration_cast<Duration>(steadyNow() - start_)});
        if (std::find(held_.begin(), held_.end(), call.method) != held_.end()) {
          // Keeping the result object without calling it leaves the caller waiting, which is how a
          // host that does not answer is played.
          pending_.push_back(std::move(result));
          return;
        }
        auto it = answers_.find(call.method);
        result->success(it == answers_.end() ? embedding::EncodableValue(true) : it->second);
      });
}

FakeProxyHost::~FakeProxyHost() {
  // The handler captures this, so it is cleared before the members are destroyed.
  host_.setMethodCallHandler(nullptr);
}

std::vector<std::string> FakeProxyHost::methods() const {
  std::vector<std::string> names;
  for (const auto& call : calls) names.push_back(call.method);
  return names;
}

}  // namespace corvelo::testing
