#pragma once

#include <string_view>

namespace corveln {

// Writes one whole line to standard output and flushes it, so the host's log file gets
// complete lines even when the process is killed right after.
void log_line(std::string_view text);

}  // namespace corveln
