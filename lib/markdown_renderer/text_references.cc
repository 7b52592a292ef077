#include "lib/markdown_renderer/text_references.h"

#include <glib.h>

#include <algorithm>
#include <unordered_set>

namespace corvelo::markdown {
namespace {

// How a label is looked up: case and runs of white space do not count.
std::string labelKey(std::string_view label) {
  std::string key;
  for (char c : label) {
    if (g_ascii_isspace(c)) {
      if (!key.empty() && key.back() != ' ') key += ' ';
    } else {
      key += g_ascii_tolower(c);
    }
  }
  if (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

// The line from `start` to its end (without the line break).
std::string_view lineAt(std::string_view text, size_t start) {
  return text.substr(start, std::min(text.find('\n', start), text.size()) - start);
}

bool indented(std::string_view line) {
  return line.starts_with('\t') || line.starts_with("    ");
}

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Whether a line, in the place of a paragraph's next line, begins a block of its own (or is
// blank) rather than going on with the paragraph's text.
bool beginsABlock(std::string_view line) {
  if (blank(line)) return true;
  size_t at = 0;
  while (at < line.size() && at < 3 && line[at] == ' ') ++at;
  const std::string_view rest = line.substr(at);
  const auto followedByBlank = [&](size_t length) {
    return rest.size() == length || rest[length] == ' ' || rest[length] == '\t';
  };
  if (rest.starts_with('#')) {
    const size_t marks = std::min(rest.find_first_not_of('#'), rest.size());
    return marks <= 6 && followedByBlank(marks);
  }
  if (rest.starts_with('>') || rest.starts_with('<') || rest.starts_with("```") ||
      rest.starts_with("~~~") || rest.starts_with("[^"))
    return true;
  if ((rest.starts_with('-') || rest.starts_with('*') || rest.starts_with('+')) &&
      rest.size() > 1 && followedByBlank(1))
    return true;
  if ((rest.starts_with("1.") || rest.starts_with("1)")) && rest.size() > 2 && followedByBlank(2))
    return true;
  // A thematic break, or a heading's underline.
  return rest.find_first_not_of("-*_= \t") == std::string_view::npos;
}

// The line at `start` when it defines a link reference or a footnote ("[label]: ..." with up
// to three blanks before), with the lines that go on indented below it; a note also with the
// lines its text goes on in (wrapped lines) and, after blank lines, its indented paragraphs.
// Else empty.
std::string_view definitionAt(std::string_view text, size_t start) {
  size_t at = start;
  while (at < text.size() && at - start < 3 && text[at] == ' ') ++at;
  if (at >= text.size() || text[at] != '[') return {};
  const size_t lineEnd = std::min(text.find('\n', at), text.size());
  const size_t close = text.substr(0, lineEnd).find("]:", at);
  if (close == std::string_view::npos || close == at + 1) return {};
  const bool note = text[at + 1] == '^';
  size_t end = lineEnd;
  while (end + 1 < text.size()) {
    size_t next = end + 1;
    std::string_view line = lineAt(text, next);
    if (note && blank(line)) {
      // Blank lines go with the note when an indented paragraph of its own follows them.
      while (next + line.size() < text.size() && blank(line)) {
        next += line.size() + 1;
        line = lineAt(text, next);
      }
      if (!indented(line)) break;
    } else if (!indented(line) && (!note || beginsABlock(line))) {
      break;
    }
    end = next + line.size();
  }
  return text.substr(start, end - start);
}

// The label of a definition, brackets left out.
std::string_view definedLabel(std::string_view definition) {
  const size_t open = definition.find('[');
  return definition.substr(open + 1, definition.find("]:") - open - 1);
}

bool escaped(std::string_view line, size_t at) {
  size_t backslashes = 0;
  while (at > backslashes && line[at - backslashes - 1] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

// Past the code span whose opening run of `run` backticks starts at `at`: at the next run of
// as many; npos when the line holds none (the backticks are then text).
size_t codeSpanEnd(std::string_view line, size_t at, size_t run) {
  for (size_t from = line.find('`', at + run); from != std::string_view::npos;) {
    size_t length = 0;
    while (from + length < line.size() && line[from + length] == '`') ++length;
    if (length == run) return from + length;
    from = line.find('`', from + length);
  }
  return std::string_view::npos;
}

}  // namespace

bool TextReferences::scan(std::string_view text, size_t until, bool growing) {
  bool newDefinition = false, moved = false;
  while (scanned_ < until) {
    const size_t lineEnd = std::min(text.find('\n', scanned_), text.size());
    const std::string_view line = text.substr(scanned_, lineEnd - scanned_);
    if (!fenced(line)) {
      size_t from = 0;
      if (const std::string_view definition = definitionAt(text, scanned_); !definition.empty()) {
        const size_t after = scanned_ + definition.size();
        if (growing && text.find_first_not_of(" \t\r\n", after) == std::string_view::npos) break;
        std::string key = labelKey(definedLabel(definition));
        const bool added = definitions_.try_emplace(key, scanned_, definition.size()).second;
        newDefinition = newDefinition || added;
        if (added) moved = numberLate(key) || moved;
        from = line.find("]:") + 2;
      }
      takeReferences(line, from);
    }
    scanned_ = lineEnd == text.size() ? text.size() : lineEnd + 1;
  }
  if (moved) renumber();
  return newDefinition;
}

bool TextReferences::fenced(std::string_view line) {
  // Fences stand in quotes and list items too.
  const size_t at = std::min(line.find_first_not_of(" \t>"), line.size());
  const char mark = at < line.size() ? line[at] : 0;
  size_t run = 0;
  if (mark == '`' || mark == '~')
    while (at + run < line.size() && line[at + run] == mark) ++run;
  if (fenceChar_) {
    if (mark == fenceChar_ && run >= fenceLength_ &&
        line.find_first_not_of(" \t\r", at + run) == std::string_view::npos)
      fenceChar_ = 0;
    return true;
  }
  // A backtick fence's info text holds no backtick.
  if (run < 3 || (mark == '`' && line.find('`', at + run) != std::string_view::npos))
    return false;
  fenceChar_ = mark;
  fenceLength_ = run;
  return true;
}

void TextReferences::takeReferences(std::string_view line, size_t from) {
  // The first backtick or bracket at or after `at` (two searches for one byte are faster than
  // one for either of two); each is looked for again only once the scan has passed it.
  size_t tick = line.find('`', from), bracket = line.find('[', from);
  const auto nextMark = [&](size_t at) {
    if (tick < at) tick = line.find('`', at);
    if (bracket < at) bracket = line.find('[', at);
    return std::min(tick, bracket);
  };
  for (size_t at = nextMark(from); at != std::string_view::npos; at = nextMark(at)) {
    if (line[at] == '`') {
      size_t run = 0;
      while (at + run < line.size() && line[at + run] == '`') ++run;
      const size_t end = codeSpanEnd(line, at, run);
      at = end == std::string_view::npos ? at + run : end;
      continue;
    }
    if (at + 1 >= line.size() || line[at + 1] != '^' || escaped(line, at)) {
      ++at;
      continue;
    }
    const size_t close = line.find(']', at + 2);
    if (close == std::string_view::npos) return;
    // A note's label holds no white space (nor another bracket).
    const std::string_view label = line.substr(at + 1, close - at - 1);
    if (label.size() > 1 && label.find_first_of(" \t[") == std::string_view::npos)
      refer(labelKey(label));
    at = close + 1;
  }
}

void TextReferences::refer(std::string key) {
  if (!firstReference_.try_emplace(key, referenced_.size()).second) return;
  if (definitions_.contains(key)) {
    numbers_[key] = ++noteCount_;
    lastNumbered_ = referenced_.size();
  }
  referenced_.push_back(std::move(key));
}

bool TextReferences::numberLate(const std::string& key) {
  const auto place = firstReference_.find(key);
  if (place == firstReference_.end()) return false;
  // Defined after the notes numbered so far were first referred to: it comes after them.
  if (noteCount_ == 0 || place->second > lastNumbered_) {
    numbers_[key] = ++noteCount_;
    lastNumbered_ = place->second;
    return false;
  }
  return true;
}

void TextReferences::renumber() {
  numbers_.clear();
  noteCount_ = 0;
  for (size_t place = 0; place < referenced_.size(); ++place) {
    if (!definitions_.contains(referenced_[place])) continue;
    numbers_[referenced_[place]] = ++noteCount_;
    lastNumbered_ = place;
  }
}

int TextReferences::noteNumber(std::string_view label) const {
  const auto found = numbers_.find(labelKey("^" + std::string(label)));
  return found == numbers_.end() ? 0 : found->second;
}

std::string TextReferences::definitionsUsedBy(
    std::string_view text, std::string_view bytes,
    const std::function<bool(size_t start)>& inside) const {
  std::string used;
  if (definitions_.empty()) return used;
  std::unordered_set<size_t> taken;
  for (size_t open = bytes.find('['); open != std::string_view::npos;
       open = bytes.find('[', open + 1)) {
    const size_t close = bytes.find(']', open + 1);
    if (close == std::string_view::npos) break;
    const auto found = definitions_.find(labelKey(bytes.substr(open + 1, close - open - 1)));
    if (found == definitions_.end()) continue;
    const auto [start, length] = found->second;
    if (start >= text.size() || inside(start) || !taken.insert(start).second) continue;
    used.append("\n").append(text.substr(start, length)).append("\n");
  }
  return used;
}

std::vector<TextReferences::NotesPart> TextReferences::notesParts(std::string_view text,
                                                                  size_t target) const {
  std::vector<NotesPart> parts;
  for (const std::string& key : referenced_) {
    const auto number = numbers_.find(key);
    if (number == numbers_.end()) continue;
    if (parts.empty() || parts.back().definitions.size() >= target)
      parts.push_back({.definitions = {}, .first = number->second, .last = 0});
    const auto [start, length] = definitions_.at(key);
    parts.back().definitions.append(text.substr(start, length)).append("\n\n");
    parts.back().last = number->second;
  }
  return parts;
}

std::string TextReferences::notesMarkdown(std::string_view text, const NotesPart& part) const {
  // The parser numbers only notes referred to, in the order they are: the references come
  // first (not shown), then the definitions, then those of other notes that they refer to.
  std::string markdown;
  std::unordered_set<std::string> own;
  const std::string_view definitions(part.definitions);
  for (size_t line = 0; line < definitions.size();) {
    if (const std::string_view definition = definitionAt(definitions, line); !definition.empty()) {
      const std::string_view label = definedLabel(definition);
      markdown.append("[").append(label).append("] ");
      own.insert(labelKey(label));
    }
    line = std::min(definitions.find('\n', line), definitions.size()) + 1;
  }
  markdown.append("\n\n").append(definitions);
  markdown += definitionsUsedBy(text, definitions, [&](size_t start) {
    return own.contains(labelKey(definedLabel(definitionAt(text, start))));
  });
  return markdown;
}

}  // namespace corvelo::markdown
