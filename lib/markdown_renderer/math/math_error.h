#pragma once

#include <stdexcept>
#include <string>

namespace corvelo::math {

// A formula that cannot be typeset: unknown command, malformed source or a glyph the font lacks.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace corvelo::math
