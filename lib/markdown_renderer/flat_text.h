#pragma once
// An inline span laid flat for one text layout: its text, the styled ranges, and the inline
// embeds, each standing at one object-replacement character. Block embeds split the span into
// segments: text, block, text, ...

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/markdown_renderer/inline_span.h"

namespace corvelo::markdown {

struct StyledRange {
  size_t start = 0, end = 0;  // bytes
  TextStyle style;            // the effective style (inherited down the span tree)
  std::string link;
};

struct InlineEmbed {
  size_t index = 0;  // byte index of its U+FFFC
  std::shared_ptr<const Embed> embed;
  TextStyle style;  // the style around it
  std::string link;
};

struct FlatText {
  std::string text;
  std::vector<StyledRange> ranges;
  std::vector<InlineEmbed> embeds;
  bool empty() const { return text.empty(); }
};

struct BlockSegment {
  std::shared_ptr<const Embed> embed;
  TextStyle style;
  std::string link;
};

using Segment = std::variant<FlatText, BlockSegment>;

// "\uFFFC", where an inline embed sits in the text.
inline constexpr const char* kObjectReplacement = "\xEF\xBF\xBC";

// The span's segments. A line break right before or after a block embed is dropped (the block
// starts a line of its own anyway); empty text segments are left out.
std::vector<Segment> flattenSpan(const InlineSpan& span);

}  // namespace corvelo::markdown
