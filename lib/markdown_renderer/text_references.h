#pragma once
// The link and footnote definitions of a long text and the order in which its notes are first
// referred to, taken a slice at a time as the text is cut (long_markdown_view.h). Each part of
// the text, parsed alone, is handed the definitions its links and notes use and the number
// every note has in the whole text: as the whole text parsed at once numbers them, the place of
// the note's first reference among those of the notes that are defined.
//
// References and definitions are told by their bytes, not by a parse: fenced code and code
// spans are passed over, as the parser passes over them.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvelo::markdown {

class TextReferences {
 public:
  void clear() { *this = TextReferences(); }
  // Takes the definitions and note references of the lines from scanned() up to `until` (the
  // start of a line, or the text's end); true when a definition was new, so that a part built
  // before may find it now, or show a number that moved. With `growing`, more text will follow
  // `text` (a streamed answer): a definition that nothing but blank lines follows yet may go on
  // in the lines to come, so the scan stops before it and takes it once they are there.
  bool scan(std::string_view text, size_t until, bool growing = false);
  size_t scanned() const { return scanned_; }
  // How many notes are numbered: the notes section changes when it does.
  int noteCount() const { return noteCount_; }

  // The definitions of the labels bracketed in `bytes` (of `text`), each once, but for those
  // that start where `inside` holds: what a part of the text needs to be parsed alone.
  std::string definitionsUsedBy(std::string_view text, std::string_view bytes,
                                const std::function<bool(size_t start)>& inside) const;
  // The number of the note of this label (as its definition writes it, without the caret); 0
  // for a label no reference numbers.
  int noteNumber(std::string_view label) const;

  // The text's notes section in parts of about `target` bytes of definitions, those of the
  // notes numbered [first, last].
  struct NotesPart {
    std::string definitions;
    int first = 0, last = 0;
  };
  std::vector<NotesPart> notesParts(std::string_view text, size_t target) const;
  // The markdown that shows a part of the notes section (with NoteNumbering's first and last).
  std::string notesMarkdown(std::string_view text, const NotesPart& part) const;

 private:
  // Whether the line is fenced code or one of its fences; follows the fences it opens and
  // closes.
  bool fenced(std::string_view line);
  void takeReferences(std::string_view line, size_t from);
  void refer(std::string key);
  // Numbers the note of a definition just taken that was referred to before; true when that
  // moves the numbers of others, which renumber() then gives anew.
  bool numberLate(const std::string& key);
  void renumber();

  // By label key (a note's with its caret): where the definition stands in the text.
  std::unordered_map<std::string, std::pair<size_t, size_t>> definitions_;
  std::vector<std::string> referenced_;  // note keys in the order of their first reference
  std::unordered_map<std::string, size_t> firstReference_;  // key -> place in referenced_
  std::unordered_map<std::string, int> numbers_;            // of the defined ones
  int noteCount_ = 0;
  size_t lastNumbered_ = 0;  // the place in referenced_ of the note numbered last
  size_t scanned_ = 0;
  char fenceChar_ = 0;
  size_t fenceLength_ = 0;
};

}  // namespace corvelo::markdown
