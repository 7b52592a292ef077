#include "tools/corveln/core_log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace corveln {

void log_line(std::string_view text) {
  std::string line = "corveln: ";
  line.append(text);
  line.push_back('\n');
  // Lines from several threads never mix, and each is out before the next begins.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace corveln
