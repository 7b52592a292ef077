/*
 * Holds the fixed table of named schemes and derives a full palette from a scheme's three seeds.
 * The seeds become the main roles, and container, surface and outline roles are mixes of a
 * mode-dependent base toward a seed. On-colours are chosen by contrast, and colours stay 0xRRGGBB
 * integers until cssColor writes them as text.
 */
#include "lib/controllers/theme_palettes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace corvelo {
namespace {

// Gives one channel as 0..255: shift 16 is red, 8 green and 0 blue of a 0xRRGGBB value, and the
// mask drops any bits above them.
double channel(uint32_t rgb, int shift) {
  return static_cast<double>((rgb >> shift) & 0xFF);
}

// a moved toward b by t (0..1), channel by channel.
uint32_t mix(uint32_t a, uint32_t b, double t) {
  uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    // With t = 0 the result is a, with t = 1 it is b. Mixing 0x000000 toward 0xFFFFFF by 0.5 gives
    // 127.5 per channel; std::lround makes that 128, so 0x808080.
    double v = channel(a, shift) + (channel(b, shift) - channel(a, shift)) * t;
    // The clamp only matters for a t outside 0..1; each channel has its own byte, so OR-ing them
    // cannot overlap.
    out |= static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 255.0))) << shift;
  }
  return out;
}

double luminance(uint32_t rgb) {
  // Converts a 0..255 channel to linear light with the sRGB transfer curve: a straight segment
  // below the threshold, the power curve above it.
  auto linear = [](double c) {
    c /= 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  // Weights the linear channels into relative luminance; the weights add up to 1, so black gives 0
  // and white gives 1.
  return 0.2126 * linear(channel(rgb, 16)) + 0.7152 * linear(channel(rgb, 8)) +
         0.0722 * linear(channel(rgb, 0));
}

// White or near-black, whichever reads better on the background.
uint32_t onColor(uint32_t background) {
  double l = luminance(background);
  // Both are contrast ratios (lighter + 0.05) / (darker + 0.05), with white's luminance 1. For a
  // black background l = 0, so withWhite is 21, withBlack is below 1, and white wins; a tie also
  // gives white.
  double withWhite = 1.05 / (l + 0.05), withBlack = (l + 0.05) / (luminance(0x1A1A1A) + 0.05);
  return withWhite >= withBlack ? 0xFFFFFF : 0x1A1A1A;
}

}  // namespace

// Seeds: the light palette's roles are deep tones of the scheme's hues, the dark palette's
// light tones of the same hues, so both read against their surfaces.
const std::array<NamedColorScheme, 68>& namedColorSchemes() {
  // A function-local static built on first call, so the returned reference and pointers into it
  // stay valid for the rest of the program. ThemeController keeps such a pointer and starts from
  // the first entry.
  static const std::array<NamedColorScheme, 68> schemes = {{
      {"material", {0x5D2E9E, 0x65467C, 0x93396D}, {0xBDA4E0, 0xC0AACF, 0xD9AAC6}},
      {"materialHc", {0x380E62, 0x53235C, 0x620E46}, {0xE0C9F7, 0xE6CBEB, 0xF7C9E8}},
      {"blue", {0x1466B8, 0x3A5488, 0x2525A7}, {0x96C2EE, 0xA2B4D7, 0xA0A0E4}},
      {"indigo", {0x2E3D9E, 0x4B4979, 0x693993}, {0xA4ACE0, 0xADACCD, 0xC3AAD9}},
      {"hippieBlue", {0x3B7A91, 0x516371, 0x884448}, {0xABCDD9, 0xB2BEC8, 0xD4B0B2}},
      {"aquaBlue", {0x1896AA, 0x3D6F85, 0x2956A3}, {0x98E0EB, 0xA4C7D6, 0xA2B9E2}},
      {"brandBlue", {0x1F58AD, 0x42517F, 0x2D349F}, {0x9BBAE8, 0xA8B2D2, 0xA4A8E0}},
      {"deepBlue", {0x0F43BD, 0x38438A, 0x4821AB}, {0x93AFF1, 0xA1A8D9, 0xB29DE6}},
      {"sakura", {0xA32952, 0x7B474F, 0x974535}, {0xE3A1B7, 0xCFABB1, 0xDCB1A8}},
      {"mandyRed", {0xA52731, 0x7C4A46, 0x995533}, {0xE4A0A5, 0xCFADAA, 0xDCB9A7}},
      {"red", {0xB61C16, 0x874A3B, 0xA66A26}, {0xED9A97, 0xD7ADA3, 0xE3C4A0}},
      {"redWine", {0xA82445, 0x7D4549, 0x9B5431}, {0xE69EB0, 0xD0A9AD, 0xDEB9A6}},
      {"purpleBrown", {0x854785, 0x6B5768, 0x7E4E5E}, {0xD2B1D2, 0xC4B6C1, 0xCFB5BE}},
      {"green", {0x38943B, 0x4F7256, 0x41888B}, {0xA9DBAB, 0xB1C9B6, 0xAFD4D5}},
      {"money", {0x3F8D59, 0x546E61, 0x478585}, {0xADD7BB, 0xB4C6BD, 0xB2D2D2}},
      {"jungle", {0x2D9A63, 0x4C7668, 0x395793}, {0xA4E0C2, 0xAECBC2, 0xAABAD9}},
      {"greyLaw", {0x546C78, 0x58616A, 0x575C75}, {0xB8C5CC, 0xB7BDC3, 0xBABDCA}},
      {"wasabi", {0x7D9438, 0x64724F, 0x478B41}, {0xCEDBA9, 0xBFC9B1, 0xB2D5AF}},
      {"gold", {0xAA8518, 0x827C40, 0x779325}, {0xEBD698, 0xD3CFA6, 0xD2E2A2}},
      {"mango", {0xBD6F0F, 0x86713C, 0x78921C}, {0xF1C693, 0xD6C8A3, 0xD6E69D}},
      {"amber", {0xB87C05, 0x8A7D37, 0x7F9414}, {0xF6D38D, 0xD9D0A0, 0xDDEA99}},
      {"vesuviusBurn", {0xAD531F, 0x7C6346, 0x9F862D}, {0xE8B89B, 0xCFBEAA, 0xE0D3A4}},
      {"deepPurple", {0x6629A3, 0x6A477B, 0x97357E}, {0xC2A1E3, 0xC3ABCF, 0xDCA8CF}},
      {"ebonyClay", {0x476185, 0x555B6D, 0x5A4E7E}, {0xB1BFD2, 0xB5B9C5, 0xBBB5CF}},
      {"barossa", {0x9E2E66, 0x744E5B, 0x934839}, {0xE0A4C2, 0xC9B0B8, 0xD9B2AA}},
      {"shark", {0x5C6670, 0x5C5F66, 0x615E6E}, {0xBCC2C7, 0xB9BCC0, 0xBFBEC6}},
      {"bigStone", {0x3D6D8F, 0x515E70, 0x454B87}, {0xACC5D8, 0xB2BBC7, 0xB1B4D3}},
      {"damask", {0x9E4A2E, 0x765D4C, 0x938B39}, {0xE0B3A4, 0xCBBAAE, 0xD9D5AA}},
      {"bahamaBlue", {0x0F74BD, 0x3C5B86, 0x212CAB}, {0x93CAF1, 0xA3B8D6, 0x9DA3E6}},
      {"mallardGreen", {0x5D9933, 0x57744E, 0x3D8F58}, {0xBDDDA6, 0xB6CAAF, 0xACD7BB}},
      {"espresso", {0x8F583D, 0x706151, 0x878145}, {0xD8BAAC, 0xC7BDB2, 0xD3D0B1}},
      {"outerSpace", {0x52707A, 0x57636B, 0x565676}, {0xB7C7CD, 0xB6BEC3, 0xB9B9CA}},
      {"blueWhale", {0x1973B3, 0x445C7E, 0x3329A3}, {0x98C9EB, 0xA9B9D1, 0xA7A2E2}},
      {"sanJuanBlue", {0x3F628D, 0x505A71, 0x4F4785}, {0xADC0D7, 0xB1B8C8, 0xB6B2D2}},
      {"rosewood", {0xA3293D, 0x784A4A, 0x974E35}, {0xE3A1AC, 0xCDADAD, 0xDCB5A8}},
      {"blumineBlue", {0x2983A3, 0x47647B, 0x354497}, {0xA1D1E3, 0xABBFCF, 0xA8B0DC}},
      {"tidalDash", {0x42488A, 0x56536E, 0x7E4983}, {0xAFB2D5, 0xB5B3C6, 0xCEB3D1}},
      {"materialBaseline", {0x5D3399, 0x645072, 0x8F3D5F}, {0xBDA6DD, 0xBFB1C8, 0xD7ACBE}},
      {"verdunHemlock", {0x668A42, 0x5C6E53, 0x498353}, {0xC2D5AF, 0xBAC6B3, 0xB3D1B8}},
      {"dellGenoa", {0x528F3D, 0x547051, 0x458781}, {0xB7D8AC, 0xB4C7B2, 0xB1D3D0}},
      {"redM3", {0xAD1F1F, 0x75534D, 0x9F702D}, {0xE89B9B, 0xCBB3AF, 0xE0C7A4}},
      {"pinkM3", {0xA8245B, 0x744E57, 0x9B3A31}, {0xE69EBC, 0xCAB0B6, 0xDEABA6}},
      {"purpleM3", {0x8B2E9E, 0x715171, 0x93396D}, {0xD6A4E0, 0xC8B2C8, 0xD9AAC6}},
      {"indigoM3", {0x2E379E, 0x545171, 0x663993}, {0xA4A9E0, 0xB4B2C8, 0xC2AAD9}},
      {"blueM3", {0x1961B3, 0x4B5877, 0x4129A3}, {0x98BFEB, 0xAEB7CC, 0xAFA2E2}},
      {"cyanM3", {0x1396AA, 0x4A6A78, 0x253FA7}, {0x96E2EE, 0xADC3CD, 0xA0ADE4}},
      {"tealM3", {0x1B9887, 0x4D7475, 0x2D629F}, {0x9BE8DE, 0xAFCACB, 0xA4C0E0}},
      {"greenM3", {0x33993B, 0x526F5A, 0x3D8F7A}, {0xA6DDAB, 0xB3C7B8, 0xACD7CD}},
      {"limeM3", {0x819325, 0x67724F, 0x459735}, {0xD8E3A1, 0xC1C9B1, 0xB1DCA8}},
      {"yellowM3", {0x9C890D, 0x787A48, 0x589A1D}, {0xF1E493, 0xCCCEAC, 0xBFE69D}},
      {"orangeM3", {0xBD660F, 0x7A6948, 0x7E921C}, {0xF1C293, 0xCEC2AC, 0xDAE69D}},
      {"deepOrangeM3", {0xBD3B0F, 0x7A5D48, 0x968C1D}, {0xF1AA93, 0xCEBAAC, 0xE6E09D}},
      {"blackWhite", {0x1A1A1A, 0x595959, 0x808080}, {0xEBEBEB, 0xB8B8B8, 0x999999}},
      {"greys", {0x60646C, 0x5B5D67, 0x61646B}, {0xBEC1C5, 0xB9BAC1, 0xBFC1C4}},
      {"sepia", {0x856847, 0x72684F, 0x7E784E}, {0xD2C3B1, 0xC9C1B1, 0xCFCBB5}},
      {"shadBlue", {0x1147BB, 0x595B69, 0x224DAA}, {0x94B1F0, 0xB7B9C2, 0x9EB5E5}},
      {"shadGray", {0x5D636F, 0x585B6A, 0x5F646D}, {0xBDC0C7, 0xB7B9C3, 0xBEC1C6}},
      {"shadGreen", {0x1B9D4A, 0x5A6861, 0x2B9C54}, {0x9BE9B7, 0xB8C1BD, 0xA3E0BA}},
      {"shadNeutral", {0x1A1A1A, 0x595959, 0x808080}, {0xEBEBEB, 0xB8B8B8, 0x999999}},
      {"shadOrange", {0xC75605, 0x6A6258, 0xB45918}, {0xF6B98D, 0xC3BEB6, 0xEABB99}},
      {"shadRed", {0xAF1D1D, 0x685C5A, 0xA12B2B}, {0xE99A9A, 0xC1BAB8, 0xE1A3A3}},
      {"shadRose", {0xB51739, 0x68595A, 0xA52742}, {0xEC97AA, 0xC2B8B8, 0xE3A1AF}},
      {"shadSlate", {0x52637A, 0x4E5774, 0x566376}, {0xB7C0CD, 0xAFB6CA, 0xB9C0CA}},
      {"shadStone", {0x6C6560, 0x67625B, 0x6B6561}, {0xC5C1BE, 0xC1BDB9, 0xC4C1BF}},
      {"shadViolet", {0x4F11BB, 0x615969, 0x5422AA}, {0xB694F0, 0xBDB7C2, 0xB89EE5}},
      {"shadYellow", {0xA58503, 0x6A6A58, 0xA28615}, {0xF7E28D, 0xC3C3B6, 0xEBDA99}},
      {"shadZinc", {0x61616B, 0x5E5C66, 0x62626A}, {0xBFBFC5, 0xBAB9C0, 0xC0C0C4}},
      {"custom", {0x2D9A8F, 0x4C7376, 0x395193}, {0xA4E0DA, 0xAEC9CB, 0xAAB7D9}},

  }};
  return schemes;
}

const NamedColorScheme* findColorScheme(std::string_view name) {
  // Linear search with an exact, case-sensitive comparison; the first entry with that name wins.
  for (const auto& scheme : namedColorSchemes())
    if (name == scheme.name) return &scheme;
  // ThemeController answers nullptr by looking up its default name instead.
  return nullptr;
}

ThemePalette derivePalette(const SchemeSeeds& seeds, bool dark) {
  ThemePalette p{};
  // base is the colour every container and surface role is mixed from, and ink is the text on it;
  // both depend only on the mode.
  const uint32_t base = dark ? 0x121214 : 0xFFFFFF;
  const uint32_t ink = dark ? 0xE6E1E6 : 0x1C1B1F;
  p.primary = seeds.primary;
  p.onPrimary = onColor(p.primary);
  // Containers are tints of the seed over base, stronger in dark mode. In light mode a seed
  // channel of 0 gives 255 + (0 - 255) * 0.18 = 209.1, which rounds to 209.
  p.primaryContainer = mix(base, seeds.primary, dark ? 0.38 : 0.18);
  // Text on a container keeps the seed's hue and moves 60% toward white in dark mode, or 55%
  // toward black in light mode.
  p.onPrimaryContainer =
      dark ? mix(seeds.primary, 0xFFFFFF, 0.6) : mix(seeds.primary, 0x000000, 0.55);
  p.secondary = seeds.secondary;
  p.onSecondary = onColor(p.secondary);
  p.secondaryContainer = mix(base, seeds.secondary, dark ? 0.34 : 0.16);
  p.onSecondaryContainer =
      dark ? mix(seeds.secondary, 0xFFFFFF, 0.6) : mix(seeds.secondary, 0x000000, 0.55);
  p.tertiary = seeds.tertiary;
  p.onTertiary = onColor(p.tertiary);
  // Error colours are fixed per mode and ignore the seeds, so they are the same in every scheme.
  p.error = dark ? 0xFFB4AB : 0xBA1A1A;
  p.onError = dark ? 0x690005 : 0xFFFFFF;
  // Surfaces get only a faint tint of the primary seed. In each mode the tint grows from surface
  // to surfaceContainer to surfaceVariant.
  p.surface = mix(base, seeds.primary, dark ? 0.05 : 0.02);
  p.onSurface = ink;
  p.surfaceVariant = mix(base, seeds.primary, dark ? 0.14 : 0.09);
  p.onSurfaceVariant = mix(ink, seeds.primary, 0.25);
  p.surfaceContainer = mix(base, seeds.primary, dark ? 0.09 : 0.05);
  p.outline = mix(dark ? 0x938F99 : 0x79747E, seeds.primary, 0.2);
  // Must follow the outline line, because it mixes base toward the outline just computed.
  p.outlineVariant = mix(base, p.outline, 0.45);
  return p;
}

std::string cssColor(uint32_t rgb) {
  // Eight bytes hold '#', six hex digits and the null. The mask keeps the number at six digits, so
  // 0x00ABCD prints as "#00abcd" without truncation.
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", rgb & 0xFFFFFF);
  return text;
}

}  // namespace corvelo
