#include "lib/core/start_notices.h"

namespace corvelo::start_notices {
namespace {

struct State {
  std::vector<Notice> kept;
  Shower shower;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

void add(Notice notice) {
  State& s = state();
  if (s.shower) {
    s.shower({std::move(notice)});
    return;
  }
  // The same finding twice (a second opening after a failed one) is told once.
  for (const auto& known : s.kept)
    if (known == notice) return;
  s.kept.push_back(std::move(notice));
}

void showWith(Shower shower) {
  State& s = state();
  s.shower = std::move(shower);
  if (s.shower && !s.kept.empty()) {
    auto notices = std::move(s.kept);
    s.kept.clear();
    s.shower(notices);
  }
}

std::vector<Notice> kept() {
  return state().kept;
}

void resetForTesting() {
  state() = State{};
}

}  // namespace corvelo::start_notices
