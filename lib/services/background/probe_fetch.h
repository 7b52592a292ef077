#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace corvelo::background {

struct ProbeAnswer {
  int status = 0;
  std::string contentType;
  std::string body;  // at most kProbeBodyLimit bytes
};

inline constexpr size_t kProbeBodyLimit = 64 * 1024;

// One GET of a probe (blocking; run it off the UI thread): the whole exchange within `limit`,
// certificates verified against the system's store, or against `caFile` when one is named.
// Only the first kProbeBodyLimit bytes of the body are kept. Throws std::runtime_error when
// no answer arrives.
ProbeAnswer fetchForProbe(const std::string& url, const std::vector<std::string>& headers,
                          std::chrono::milliseconds limit, const std::string& caFile);

}  // namespace corvelo::background
