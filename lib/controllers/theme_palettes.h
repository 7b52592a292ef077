#pragma once
// The named colour schemes, in their stored and shown order, each with the seed colours of
// its light and its dark palette; the other colour roles derive from the seeds.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvelo {

struct SchemeSeeds {
  uint32_t primary, secondary, tertiary;  // 0xRRGGBB
};

struct NamedColorScheme {
  const char* name;
  SchemeSeeds light;
  SchemeSeeds dark;
};

// Every colour role of one theme.
struct ThemePalette {
  uint32_t primary, onPrimary, primaryContainer, onPrimaryContainer;
  uint32_t secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  uint32_t tertiary, onTertiary;
  uint32_t error, onError;
  uint32_t surface, onSurface, surfaceVariant, onSurfaceVariant, surfaceContainer;
  uint32_t outline, outlineVariant;
};

const std::array<NamedColorScheme, 68>& namedColorSchemes();
// The scheme of that exact name, or nullptr.
const NamedColorScheme* findColorScheme(std::string_view name);
ThemePalette derivePalette(const SchemeSeeds& seeds, bool dark);
// "#rrggbb"
std::string cssColor(uint32_t rgb);

}  // namespace corvelo
