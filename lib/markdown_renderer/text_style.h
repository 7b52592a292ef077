#pragma once
// A text style whose properties may each be unset; an unset property takes the value from
// whatever surrounds the text (the parent's style, or the view's ambient style).

#include <cstdint>
#include <optional>
#include <string>

namespace corvelo::markdown {

// Colours are ARGB, 0xAARRGGBB.
using Argb = uint32_t;

enum class TextDecoration { none, underline, lineThrough };

struct TextStyle {
  std::optional<double> fontSize{};  // CSS pixels
  std::optional<int> fontWeight{};   // 100..900
  std::optional<bool> italic{};
  std::optional<Argb> color{};
  std::optional<Argb> backgroundColor{};
  std::optional<TextDecoration> decoration{};
  std::optional<double> height{};  // line height as a multiple of the font size
  std::optional<std::string> fontFamily{};
  std::optional<double> rise{};  // CSS pixels above the baseline

  // This style with every property that `over` sets replaced by its value.
  TextStyle merge(const TextStyle& over) const;
  TextStyle merge(const std::optional<TextStyle>& over) const { return over ? merge(*over) : *this; }

  bool empty() const { return *this == TextStyle{}; }
  bool operator==(const TextStyle&) const = default;
};

// `over` merged over `base`, where either may be absent (absent + absent = absent).
std::optional<TextStyle> mergeStyles(const std::optional<TextStyle>& base,
                                     const std::optional<TextStyle>& over);

}  // namespace corvelo::markdown
