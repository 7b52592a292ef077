#pragma once

#include <chrono>
#include <string>

namespace corvelo {

// A snackbar a page's behaviour asks its view to show.
struct PageNotice {
  enum class Kind { Info, Error };
  std::string text;
  std::chrono::milliseconds duration = std::chrono::seconds(4);
  Kind kind = Kind::Info;

  bool operator==(const PageNotice&) const = default;
};

}  // namespace corvelo
