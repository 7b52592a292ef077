#pragma once
// The control sequences that stand for one glyph, the function names (\sin, \lim ...) and the
// delimiters, with their TeX atom classes.

#include <optional>
#include <string_view>
#include <vector>

#include "lib/markdown_renderer/math/math_node.h"

namespace corvelo::math {

struct SymbolInfo {
  char32_t codepoint;
  AtomClass atomClass;
  // Big operators: limits above and below in display style (\sum), or scripts always (\int).
  bool limitsInDisplay = false;
  // \iff and \implies bring thick spaces of their own.
  bool padded = false;
};

// \alpha, \leq, \sum, \{ ...; nullptr for a command that is not a symbol.
const SymbolInfo* findSymbolCommand(std::string_view name);

// The class of a character typed in the source ("+", "=", "(", or a Unicode symbol such as
// "≤"); characters outside every table are ordinary.
SymbolInfo classifyCharacter(char32_t ch);

// The negated relation that \not before `name` (a command name, or "=", "<", ">") stands for.
const SymbolInfo* findNegation(std::string_view name);

// Every command findSymbolCommand knows, for checking the table against the font.
std::vector<std::string_view> symbolCommandNames();

struct FunctionInfo {
  std::string_view text;
  bool limitsInDisplay;
};

// \sin, \lim, \max ...; nullptr when `name` is not a function name.
const FunctionInfo* findFunction(std::string_view name);

// The delimiter a \left, \right, \middle or \big names: a character such as "(" or "|" or a
// command such as \langle; "." is the empty delimiter (0). Nothing when it is not a delimiter.
std::optional<char32_t> delimiterForCharacter(char32_t ch);
std::optional<char32_t> delimiterForCommand(std::string_view name);

}  // namespace corvelo::math
