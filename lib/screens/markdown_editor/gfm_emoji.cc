/*
 * Finds the emoji for a short code's name by binary search in a fixed table of name and emoji
 * pairs, which must stay sorted by name for the search to work.
 */
#include "lib/screens/markdown_editor/gfm_emoji.h"

#include <algorithm>
#include <array>
#include <utility>

namespace corvelo {
namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Sorted by name.
constexpr std::array kEmoji{
    Entry{"+1", "👍"},         Entry{"-1", "👎"},          Entry{"100", "💯"},
    Entry{"bug", "🐛"},        Entry{"bulb", "💡"},        Entry{"clap", "👏"},
    Entry{"coffee", "☕"},     Entry{"confused", "😕"},    Entry{"cry", "😢"},
    Entry{"eyes", "👀"},       Entry{"fire", "🔥"},        Entry{"grin", "😁"},
    Entry{"grinning", "😀"},   Entry{"heart", "❤️"},        Entry{"heavy_check_mark", "✔️"},
    Entry{"hourglass", "⌛"},  Entry{"information_source", "ℹ️"}, Entry{"joy", "😂"},
    Entry{"laughing", "😆"},   Entry{"lock", "🔒"},        Entry{"memo", "📝"},
    Entry{"ok_hand", "👌"},    Entry{"pencil", "📝"},      Entry{"pray", "🙏"},
    Entry{"question", "❓"},   Entry{"rocket", "🚀"},      Entry{"see_no_evil", "🙈"},
    Entry{"smile", "😄"},      Entry{"smiley", "😃"},      Entry{"sparkles", "✨"},
    Entry{"star", "⭐"},       Entry{"sunglasses", "😎"},  Entry{"tada", "🎉"},
    Entry{"thinking", "🤔"},   Entry{"thumbsdown", "👎"},  Entry{"thumbsup", "👍"},
    Entry{"warning", "⚠️"},     Entry{"wave", "👋"},        Entry{"white_check_mark", "✅"},
    Entry{"wink", "😉"},       Entry{"x", "❌"},           Entry{"zap", "⚡"},
};

}  // namespace

std::optional<std::string_view> emojiOfShortCode(std::string_view name) {
  // The names compare byte by byte, so "+1" and "-1" come before "100" ('+' and '-' sort below
  // digits). An entry added out of order would make some lookups miss.
  auto it = std::lower_bound(kEmoji.begin(), kEmoji.end(), name,
                             [](const Entry& entry, std::string_view key) { return entry.first < key; });
  // lower_bound gives the first entry not less than the name, so "smil" lands on "smile"; the
  // equality test rejects it.
  if (it == kEmoji.end() || it->first != name) return std::nullopt;
  // The view points into string literals, which live as long as the program.
  return it->second;
}

}  // namespace corvelo
