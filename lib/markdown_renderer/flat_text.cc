/*
 * Flattens an InlineSpan tree depth-first into segments. Styles are merged down from parent to
 * child. Text and inline embeds gather in one FlatText, and a block embed closes it as a segment
 * and stands alone as a BlockSegment. take must come last, so that the final text is closed.
 */
#include "lib/markdown_renderer/flat_text.h"

namespace corvelo::markdown {

namespace {

class Flattener {
 public:
  std::vector<Segment> take() {
    finishText();
    return std::move(segments_);
  }

  void add(const InlineSpan& span, const TextStyle& inherited, const std::string& link) {
    const TextStyle style = inherited.merge(span.style);
    const std::string& ownLink = span.link.empty() ? link : span.link;
    if (span.embed) {
      if (span.embed->isBlock()) {
        finishText();
        segments_.push_back(BlockSegment{span.embed, style, ownLink});
        afterBlock_ = true;
      } else {
        // The index is taken before the replacement character is appended, so it points at that
        // character's first byte.
        current_.embeds.push_back(InlineEmbed{current_.text.size(), span.embed, style, ownLink});
        appendText(kObjectReplacement, style, ownLink);
      }
      return;
    }
    if (!span.text.empty()) {
      std::string_view text = span.text;
      // Only one leading line break after a block is dropped; afterBlock_ clears on the next
      // appended text.
      if (afterBlock_ && text.front() == '\n') text.remove_prefix(1);
      if (!text.empty()) appendText(text, style, ownLink);
    }
    for (const InlineSpan& child : span.children) add(child, style, ownLink);
  }

 private:
  void appendText(std::string_view text, const TextStyle& style, const std::string& link) {
    afterBlock_ = false;
    const size_t start = current_.text.size();
    current_.text += text;
    if (!current_.ranges.empty()) {
      StyledRange& last = current_.ranges.back();
      // Adjacent text of equal style and link widens the last range: "a" then "b" in one style
      // give one range [0, 2).
      if (last.end == start && last.style == style && last.link == link) {
        last.end = current_.text.size();
        return;
      }
    }
    current_.ranges.push_back(StyledRange{start, current_.text.size(), style, link});
  }

  void finishText() {
    // The line break that puts a block on a new line has no line of its own to show.
    if (!current_.text.empty() && current_.text.back() == '\n' &&
        (current_.embeds.empty() || current_.embeds.back().index + 3 != current_.text.size())) {
      current_.text.pop_back();
      // Ranges starting at or past the new end are removed, and the last remaining range is cut to
      // that end.
      while (!current_.ranges.empty() && current_.ranges.back().start >= current_.text.size())
        current_.ranges.pop_back();
      if (!current_.ranges.empty()) current_.ranges.back().end = current_.text.size();
    }
    // Empty text makes no segment.
    if (!current_.text.empty()) segments_.push_back(std::move(current_));
    current_ = FlatText{};
  }

  std::vector<Segment> segments_;
  FlatText current_;
  bool afterBlock_ = false;
};

}  // namespace

std::vector<Segment> flattenSpan(const InlineSpan& span) {
  Flattener flattener;
  flattener.add(span, TextStyle{}, "");
  return flattener.take();
}

}  // namespace corvelo::markdown
