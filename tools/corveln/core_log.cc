#include "tools/corveln/core_log.h"

#include <cstdio>
#include <string>

namespace corveln {

void log_line(std::string_view text) {
  std::string line = "corveln: ";
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace corveln
