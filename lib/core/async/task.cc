/*
 * Holds Task's out-of-line helpers: the standard-error line for an exception nobody awaited, and
 * the std::logic_error throws for awaiting or reading an empty or unfinished Task.
 */
#include "lib/core/async/task.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

namespace corvelo::detail {

void reportUnobservedException(std::exception_ptr error) noexcept {
  std::string what = "unknown exception";
  // Rethrowing is the only way to reach the exception's text; anything not derived from
  // std::exception keeps the default text.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  std::fprintf(stderr, "Unhandled exception in a background task: %s\n", what.c_str());
  std::fflush(stderr);
}

void throwEmptyTask() {
  throw std::logic_error("awaiting an empty Task (default-constructed or moved from)");
}

void throwUnfinishedTask() {
  throw std::logic_error("the result of a Task that has not finished");
}

}  // namespace corvelo::detail
