#pragma once
// A long markdown text cut into segments of whole blocks, each shown by a view of its own: a
// text that grows (a streamed answer) changes only its last segment, and a view of a huge text
// lays out only the segments near what is shown.
//
// Cuts go after blank lines once a segment holds `target` bytes, where the next block stands
// alone. A segment that runs on for kRunOnFactor times the target without a blank line is cut
// between lines too: between lines of a paragraph, between the items of a list, between the
// rows of a table and between the lines of fenced code (those two with the table's head or the
// code's opening fence shown again above the rest). One line that runs on for longer than that
// is cut inside, at a boundary between two user-perceived characters in any script, preferably
// after a space and where no inline mark is left open.
//
// The segments joined are the text. A cut depends only on the bytes before it and a few after,
// so it stays where it is while the text grows, and cutting a text in steps (a growing text,
// or a huge one a slice at a time) makes the same cuts as cutting it whole.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvelo::markdown {

inline constexpr size_t kSegmentTarget = 2048;
inline constexpr size_t kRunOnFactor = 4;

struct MarkdownSegment {
  size_t start = 0, end = 0;  // its bytes of the text
  // Lines of the text before it, shown above it so that it parses as part of what it was cut
  // from: a table's head, or the opening fence of code. Empty for most.
  size_t headStart = 0, headEnd = 0;
  bool hasHead() const { return headEnd > headStart; }
  bool operator==(const MarkdownSegment&) const = default;
};

// The markdown a segment's view shows: its head, then its bytes.
std::string segmentMarkdown(std::string_view text, const MarkdownSegment& segment);

class MarkdownSegmenter {
 public:
  explicit MarkdownSegmenter(size_t target = kSegmentTarget);

  // Cuts `text` further from where the last call stopped; `text` extends the text of the last
  // call (else reset() first). At most about `budget` bytes are looked at: false when it
  // stopped for that, true when the text is cut as far as its bytes allow.
  bool advance(std::string_view text, size_t budget = SIZE_MAX);
  void reset();

  // Every segment but the last is final; the last runs to the end of the text last given.
  const std::vector<MarkdownSegment>& segments() const { return segments_; }
  // Where the bytes not yet looked at start (the text's size once advance() answered true).
  size_t scanned() const { return scanned_; }

 private:
  // What a line is, told by its first bytes (`ended`: the line ends within them).
  struct Line {
    bool blank = true;
    int indent = 0;      // columns of leading white space
    size_t body = 0;     // where the text after the indentation starts
    size_t content = 0;  // where its text starts past a list item's, quote's or heading's mark
    char marker = 0;     // of a list item: '-', '*', '+', or '.' or ')' after a number
    bool itemText = false, numberOne = false;
    bool thematic = false;  // "***", "- - -", "___": a thematic break
    bool setext = false;    // "===" or "---": underlines the paragraph above
    char fence = 0;         // '`' or '~' of a code fence, '$' of "$$" opening a formula alone
    size_t fenceLength = 0;
    bool fenceBare = false;  // nothing but white space after the fence's marks
    bool heading = false, quote = false, html = false, definition = false;
    bool pipe = false, delimiter = false;

    Line() = default;
    Line(std::string_view head, bool ended);
    // Opens a block of its own wherever it stands (it ends a table, a quote's lazy lines).
    bool startsBlock() const;
    // Text that a segment may start with where, in the whole, it followed a paragraph's
    // line: a block that would have interrupted the paragraph, or text that stays a paragraph.
    bool mayFollowParagraph() const;
  };
  void cut(size_t at, size_t headStart = 0, size_t headEnd = 0);
  // Whether a cut goes before the line at line_ (of which `shape` tells).
  void decideBefore(const Line& shape);
  // What the line [line_, end) leaves open for the next.
  void close(std::string_view text, const Line& shape, size_t end);
  // Cuts inside the current line while its bytes from run_ on run on past the limit; the
  // bytes of the line known are [line_, known), `complete` when it ends there.
  void cutInside(std::string_view text, size_t known, bool complete, size_t& spent);

  size_t target_, runOn_, lineLook_;
  std::vector<MarkdownSegment> segments_;
  size_t scanned_ = 0;
  size_t line_ = 0;          // the first line not yet taken whole
  size_t searched_ = 0;      // no line break in [line_, searched_)
  bool opened_ = false;      // the cut before line_ has been decided
  size_t run_ = 0;           // where the text of line_ after its last inside cut starts
  size_t marksFrom_ = 0;     // where inline marks of that run start (past a list or quote mark)
  bool insideDone_ = false;  // line_ can be cut no further inside
  Line shape_;               // of line_, once opened
  // What the lines before line_ leave open.
  char fenceChar_ = 0;  // '`' or '~' of open fenced code, '$' of an open display formula
  size_t fenceLength_ = 0;
  size_t fenceStart_ = 0, fenceEnd_ = 0;  // its opening line
  bool blank_ = true;                     // the line before is blank, or there is none
  char list_ = 0;                         // the marker of the list the lines are in: - * + . ) or 0
  bool quote_ = false, html_ = false;
  bool table_ = false;
  size_t tableStart_ = 0, tableEnd_ = 0;   // its head: the header and delimiter rows
  size_t previous_ = 0, previousEnd_ = 0;  // the line before line_
  bool tableText_ = false;                 // that line may be the header of a table
  bool paragraph_ = false;                 // that line is a paragraph's text
};

// Whether the line before the one starting at `offset` holds only white space (or there is
// none): whether a block begun there stands alone. Only that line's white space is read.
bool followsBlankLine(std::string_view text, size_t offset);

// Whether segment k was cut from the one before it without a blank line between, so that its
// view goes on from the one above (see MarkdownDocument::setJoined). False for the first and
// past the last.
bool goesOnFromAbove(std::string_view text, const std::vector<MarkdownSegment>& segments,
                     size_t k);

// The segments of the whole text at once.
std::vector<MarkdownSegment> markdownSegments(std::string_view text,
                                              size_t target = kSegmentTarget);

}  // namespace corvelo::markdown
