#pragma once
// What GitHub shows beyond the markdown the parser knows, done on the parser's tree alike for
// the preview and for the HTML export, so that the two agree: emoji short codes (":smile:")
// and alert blocks ("> [!NOTE]").

#include <cmark-gfm.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvelo::markdown {

// Every node of that type in the tree below root (root too), in document order.
std::vector<cmark_node*> nodesOfType(cmark_node* root, cmark_node_type type);

// The text below root, collected without recursion (a tree too deep to walk otherwise):
// literals, with a line break for a line's end and between paragraphs and headings. An inline
// HTML node stands for what `inlineHtmlText` answers for it, its literal when that is none.
using InlineHtmlText = std::function<std::optional<std::string>(cmark_node*)>;
std::string flatText(cmark_node* root, const InlineHtmlText& inlineHtmlText = {});

// The emoji of a short code's name (without the colons), or nothing for an unknown name.
std::optional<std::string_view> emojiOfShortCode(std::string_view name);

// ":name:" in the text outside links and images becomes its emoji.
void replaceEmojiShortCodes(cmark_node* root);

struct CalloutKind {
  std::string_view name;   // "note", "tip", "important", "warning", "caution"
  std::string_view title;  // "Note", ...
};

// A quote whose first line is only "[!NOTE]" (or another kind, in any case) is an alert of
// that kind: answers it, with that line taken out of the quote; nothing for another quote.
std::optional<CalloutKind> takeCalloutMarker(cmark_node* quote);

}  // namespace corvelo::markdown
