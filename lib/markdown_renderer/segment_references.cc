#include "lib/markdown_renderer/segment_references.h"

#include <glib.h>

#include <algorithm>
#include <optional>

namespace corvelo::markdown {
namespace {

// An item of an ordered list: its indent, the length of its number and the number, and the
// delimiter; none for another line.
struct OrderedItem {
  size_t indent = 0, digits = 0;
  long number = 0;
  char delimiter = 0;
};
std::optional<OrderedItem> orderedItemAt(std::string_view line) {
  OrderedItem item;
  while (item.indent < line.size() && line[item.indent] == ' ') ++item.indent;
  size_t at = item.indent;
  while (at < line.size() && at - item.indent < 9 && g_ascii_isdigit(line[at])) ++at;
  item.digits = at - item.indent;
  if (item.digits == 0 || at + 1 >= line.size() || (line[at] != '.' && line[at] != ')') ||
      (line[at + 1] != ' ' && line[at + 1] != '\t'))
    return std::nullopt;
  item.delimiter = line[at];
  item.number = std::stol(std::string(line.substr(item.indent, item.digits)));
  return item;
}

// When the line at `start` is an item of an ordered list that began above it: the number the
// item has in that list (a part parsed alone would count it from its own first item).
std::optional<long> numberInListAbove(std::string_view text, size_t start) {
  const auto lineAt = [&](size_t from) {
    return text.substr(from, std::min(text.find('\n', from), text.size()) - from);
  };
  const auto first = orderedItemAt(lineAt(start));
  if (!first) return std::nullopt;
  long before = 0, top = 0;
  for (size_t end = start; end > 0;) {
    const size_t from = end >= 2 ? text.rfind('\n', end - 2) : std::string_view::npos;
    const size_t lineStart = from == std::string_view::npos ? 0 : from + 1;
    const std::string_view line = text.substr(lineStart, end - 1 - lineStart);
    end = lineStart;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    const auto item = orderedItemAt(line);
    if (item && item->indent == first->indent && item->delimiter == first->delimiter) {
      ++before;
      top = item->number;
    } else if (line.find_first_not_of(' ') <= first->indent) {
      break;  // the list ends above this line
    }
  }
  if (before == 0) return std::nullopt;
  return top + before;
}

}  // namespace

std::string segmentAsInTheText(std::string_view text, const MarkdownSegment& segment,
                               const TextReferences& references) {
  std::string part = segmentMarkdown(text, segment);
  // A text let go of (or not the one cut) is read no further.
  if (segment.end > text.size()) return part;
  // Parsed alone, a numbered list would count from its own first item in each segment.
  if (!segment.hasHead()) {
    if (const auto number = numberInListAbove(text, segment.start)) {
      if (const auto item = orderedItemAt(part.substr(0, part.find('\n'))))
        part.replace(item->indent, item->digits, std::to_string(*number));
    }
  }
  // Those of the labels in brackets the segment holds, when they stand outside it.
  const std::string used = references.definitionsUsedBy(
      text, text.substr(segment.start, segment.end - segment.start),
      [&](size_t start) { return start >= segment.start && start < segment.end; });
  if (!used.empty()) part.append("\n").append(used);
  return part;
}

std::shared_ptr<const NoteNumbering> segmentNoteNumbering(const TextReferences& references) {
  return std::make_shared<NoteNumbering>(NoteNumbering{
      .numberOf = [&references](std::string_view label) { return references.noteNumber(label); }});
}

std::shared_ptr<const NoteNumbering> notesPartNumbering(const NoteNumbering& segments,
                                                        const TextReferences::NotesPart& part) {
  return std::make_shared<NoteNumbering>(
      NoteNumbering{.numberOf = segments.numberOf, .first = part.first, .last = part.last});
}

}  // namespace corvelo::markdown
