#pragma once
// Things the user has to be told once about this start (settings that were reset, deployment
// values that were replaced), noted by whichever part finds them, often before translations or
// a window exist. Each is a translation key with its parameters; the shell shows them once
// the window is up, and any found later at once. Main loop only.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvelo::start_notices {

struct Notice {
  std::string key;
  std::map<std::string, std::string> params;
  bool operator==(const Notice&) const = default;
};

using Shower = std::function<void(const std::vector<Notice>&)>;

// Notes one; shown at once when a shower was installed, else kept for it.
void add(Notice notice);

// Shows what was kept (in one call) and every later notice as it comes.
void showWith(Shower shower);

// Tests: what is kept, and a fresh start without a shower.
std::vector<Notice> kept();
void resetForTesting();

}  // namespace corvelo::start_notices
