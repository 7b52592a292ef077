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

// The line that starts at `from`.
std::string_view lineAt(std::string_view text, size_t from) {
  return text.substr(from, std::min(text.find('\n', from), text.size()) - from);
}

// numberInListAbove(), reading the lines above up to the list's top, or up to the line at
// `known` when that is an item of the same list whose number is `knownNumber`.
std::optional<long> numberFromAbove(std::string_view text, size_t start, size_t known,
                                    long knownNumber) {
  const auto first = orderedItemAt(lineAt(text, start));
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
      if (lineStart == known) {
        top = knownNumber;
        break;
      }
    } else if (line.find_first_not_of(' ') <= first->indent) {
      break;  // the list ends above this line
    }
  }
  if (before == 0) return std::nullopt;
  return top + before;
}

}  // namespace

std::optional<long> numberInListAbove(std::string_view text, size_t start) {
  return numberFromAbove(text, start, std::string_view::npos, 0);
}

std::optional<long> ListNumbers::of(std::string_view text,
                                    const std::vector<MarkdownSegment>& segments, size_t k) {
  // What was found of segments cut differently since is dropped.
  size_t valid = 0;
  while (valid < known_.size() && valid < segments.size() &&
         known_[valid].first == segments[valid].start)
    ++valid;
  known_.resize(valid);
  std::optional<long> number;
  for (size_t j = known_.size(); j <= k; ++j) {
    const size_t start = segments[j].start;
    if (j == 0) {
      number = numberFromAbove(text, start, std::string_view::npos, 0);
    } else {
      // The segment above, when it starts with an item, stops the reading there.
      const size_t above = segments[j - 1].start;
      const auto item = orderedItemAt(lineAt(text, above));
      const long aboveNumber = known_[j - 1].second.value_or(item ? item->number : 0);
      number = numberFromAbove(text, start, item ? above : std::string_view::npos, aboveNumber);
    }
    // The last segment's first line may still grow.
    if (j + 1 < segments.size()) known_.emplace_back(start, number);
  }
  return k < known_.size() ? known_[k].second : number;
}

std::string segmentAsInTheText(std::string_view text, const std::vector<MarkdownSegment>& segments,
                               size_t index, const TextReferences& references,
                               ListNumbers& numbers) {
  const MarkdownSegment& segment = segments[index];
  std::string part = segmentMarkdown(text, segment);
  // A text let go of (or not the one cut) is read no further.
  if (segment.end > text.size()) return part;
  // Parsed alone, a numbered list would count from its own first item in each segment.
  if (!segment.hasHead()) {
    if (const auto number = numbers.of(text, segments, index)) {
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
