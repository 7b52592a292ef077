#pragma once

#include <string_view>

namespace corvelo {

// Writes one line (a newline is added) to standard error or standard output and flushes it,
// whole even when several threads write at once. The texts are the app's own, used exactly.
void logLine(std::string_view line);
void printLine(std::string_view line);

}  // namespace corvelo
