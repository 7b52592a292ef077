/*
 * Works on cmark-gfm trees in place. nodesOfType collects nodes with the library's iterator, and
 * the rewrites build on it or on direct child links. replaceEmojiShortCodes changes only text
 * literals, looking names up by binary search in a table that must stay sorted by name.
 * takeCalloutMarker frees the marker's nodes and an emptied paragraph, so the quote keeps just its
 * body. flatText also walks with the iterator, so tree depth does not grow the call stack.
 */
#include "lib/markdown_renderer/gfm_extras.h"

#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace corvelo::markdown {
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

// cmark answers a null literal for nodes without one; that becomes an empty string.
std::string literalOf(cmark_node* node) {
  const char* literal = cmark_node_get_literal(node);
  return literal ? literal : "";
}

// Walks every ancestor up to the root, so text nested in emphasis inside a link still counts as
// inside it.
bool insideLink(cmark_node* node) {
  for (cmark_node* up = cmark_node_parent(node); up; up = cmark_node_parent(up)) {
    cmark_node_type type = cmark_node_get_type(up);
    if (type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE) return true;
  }
  return false;
}

struct CalloutMarker {
  std::string_view marker;
  CalloutKind kind;
};
// Matched against the upper-cased first line, so "[!note]" finds the first entry.
constexpr CalloutMarker kCallouts[] = {{"[!NOTE]", {"note", "Note"}},
                                       {"[!TIP]", {"tip", "Tip"}},
                                       {"[!IMPORTANT]", {"important", "Important"}},
                                       {"[!WARNING]", {"warning", "Warning"}},
                                       {"[!CAUTION]", {"caution", "Caution"}}};

}  // namespace

std::vector<cmark_node*> nodesOfType(cmark_node* root, cmark_node_type type) {
  std::vector<cmark_node*> found;
  cmark_iter* iter = cmark_iter_new(root);
  // Only enter events are kept, so each node is taken once even though containers also give an
  // exit event.
  for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;)
    if (event == CMARK_EVENT_ENTER && cmark_node_get_type(cmark_iter_get_node(iter)) == type)
      found.push_back(cmark_iter_get_node(iter));
  cmark_iter_free(iter);
  return found;
}

std::optional<std::string_view> emojiOfShortCode(std::string_view name) {
  // lower_bound needs kEmoji sorted by name and lands on the first entry not below name. For
  // example, "smil" lands on "smile" and then fails the exact check.
  auto it = std::lower_bound(kEmoji.begin(), kEmoji.end(), name,
                             [](const Entry& entry, std::string_view key) { return entry.first < key; });
  if (it == kEmoji.end() || it->first != name) return std::nullopt;
  return it->second;
}

void replaceEmojiShortCodes(cmark_node* root) {
  for (cmark_node* text : nodesOfType(root, CMARK_NODE_TEXT)) {
    if (insideLink(text)) continue;
    const std::string literal = literalOf(text);
    if (literal.find(':') == std::string::npos) continue;
    std::string out;
    size_t i = 0;
    bool changed = false;
    while (i < literal.size()) {
      size_t open = literal.find(':', i);
      if (open == std::string::npos) break;
      size_t close = literal.find(':', open + 1);
      if (close == std::string::npos) break;
      // Example: in "ab :foo:smile: c" the colons at 3 and 7 name foo, which is unknown. So "ab
      // :foo" is copied and i stays on the colon at 7. That colon then opens "smile", which is
      // replaced, and " c" is appended after the loop.
      std::string_view name(literal.data() + open + 1, close - open - 1);
      // An empty name, as in "::", is treated like an unknown one.
      if (auto emoji = name.empty() ? std::nullopt : emojiOfShortCode(name)) {
        out.append(literal, i, open - i);
        out.append(*emoji);
        i = close + 1;
        changed = true;
      } else {
        out.append(literal, i, close - i);
        i = close;  // the closing colon may open the next code
      }
    }
    // Nodes without a known code keep their literal untouched.
    if (!changed) continue;
    out.append(literal, i);
    cmark_node_set_literal(text, out.c_str());
  }
}

std::optional<CalloutKind> takeCalloutMarker(cmark_node* quote) {
  cmark_node* paragraph = cmark_node_first_child(quote);
  if (!paragraph || cmark_node_get_type(paragraph) != CMARK_NODE_PARAGRAPH) return std::nullopt;
  cmark_node* first = cmark_node_first_child(paragraph);
  if (!first || cmark_node_get_type(first) != CMARK_NODE_TEXT) return std::nullopt;
  std::string marker = literalOf(first);
  while (!marker.empty() && marker.back() == ' ') marker.pop_back();
  // Trailing spaces are trimmed first, and case is folded so that any case of the marker matches.
  for (char& c : marker) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const CalloutMarker* found = nullptr;
  for (const CalloutMarker& candidate : kCallouts)
    if (marker == candidate.marker) found = &candidate;
  // The marker must end its line: the text node is either last in the paragraph or followed by a
  // soft or hard break.
  cmark_node* after = cmark_node_next(first);
  if (!found || (after && cmark_node_get_type(after) != CMARK_NODE_SOFTBREAK &&
                 cmark_node_get_type(after) != CMARK_NODE_LINEBREAK))
    return std::nullopt;
  if (after) cmark_node_free(after);  // unlinks it
  cmark_node_free(first);
  // A quote whose first paragraph was only the marker line would otherwise keep an empty
  // paragraph.
  if (!cmark_node_first_child(paragraph)) cmark_node_free(paragraph);
  return found->kind;
}

std::string flatText(cmark_node* root, const InlineHtmlText& inlineHtmlText) {
  std::string out;
  cmark_iter* iter = cmark_iter_new(root);
  cmark_event_type event;
  while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
    if (event != CMARK_EVENT_ENTER) continue;
    cmark_node* node = cmark_iter_get_node(iter);
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_HTML_INLINE:
        // An empty function, or one answering nothing, falls through to the node's own literal.
        if (inlineHtmlText) {
          if (auto text = inlineHtmlText(node)) {
            out += *text;
            break;
          }
        }
        [[fallthrough]];
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_CODE_BLOCK:
      case CMARK_NODE_HTML_BLOCK:
        if (const char* literal = cmark_node_get_literal(node)) out += literal;
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK: out += '\n'; break;
      // Entering a paragraph or heading starts a new line unless one was just started. Paragraphs
      // "a" and "b" give "a\nb", and a break already ending the text adds none.
      case CMARK_NODE_PARAGRAPH:
      case CMARK_NODE_HEADING:
        if (!out.empty() && out.back() != '\n') out += '\n';
        break;
      default: break;
    }
  }
  cmark_iter_free(iter);
  return out;
}

}  // namespace corvelo::markdown
