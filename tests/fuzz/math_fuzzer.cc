// Fuzz entry for the TeX formulas of answers and documents: the parser and the layout. Any
// source is typeset or refused with an error, a typeset formula has a finite size and paints.
#include <cstdint>
#include <string_view>

#include "tests/fuzz/typeset_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool display = data[0] & 1;
  corvelo::fuzz::checkTypesets(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1),
                               display);
  return 0;
}
