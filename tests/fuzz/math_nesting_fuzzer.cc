// Fuzz entry for long and deep formulas: a short input becomes a long source (a fragment
// repeated, opened n times and closed n times, as "\frac{" and "}" or "x+" and nothing),
// checked as any formula is.
#include <cstdint>
#include <string>

#include "tests/fuzz/repeated_input.h"
#include "tests/fuzz/typeset_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvelo::fuzz::checkTypesets(corvelo::fuzz::repeatedInput(data, size, 4096, 1 << 15), true);
  return 0;
}
