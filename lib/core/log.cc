/*
 * Both public functions share one writer that adds the newline first, so each line goes out in a
 * single locked write followed by a flush.
 */
#include "lib/core/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace corvelo {
namespace {

void writeLine(std::FILE* stream, std::string_view line) {
  static std::mutex mutex;
  std::string whole(line);
  whole += '\n';
  std::lock_guard lock(mutex);
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}

}  // namespace

void logLine(std::string_view line) {
  writeLine(stderr, line);
}

void printLine(std::string_view line) {
  writeLine(stdout, line);
}

}  // namespace corvelo
