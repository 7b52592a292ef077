#pragma once
// Syntax highlighting with GtkSourceView's language grammars on an off-screen buffer. The
// highlighted styles are read back as the class names of the highlighter styles we draw with
// ("keyword", "string", "comment", ...). Works without a display.
//
// GtkSourceView reads a language's grammar file when its first buffer is made (tens of
// milliseconds for some languages) and puts its own callbacks on the process's main loop, so
// the app does not call this on its UI thread: it runs in the highlighter process
// (tools/highlighter), which code_highlighter.h talks to.

#include <string>
#include <vector>

namespace corvelo::markdown {

// One node of a highlighted line: a class name (empty: none) and either text or children.
struct HiNode {
  std::string className;
  std::string text;
  std::vector<HiNode> children;
};

// The nodes of every line of `code` in `language` (a fence word such as "py" or "c++"); a
// language without a grammar gives plain nodes. Trailing white space of each line is dropped.
std::vector<std::vector<HiNode>> highlightLines(const std::string& code,
                                                const std::string& language);

// The GtkSourceView language id for a fence word, or "" when there is none.
std::string sourceLanguageId(const std::string& language);

// Highlights one code text that grows at its end (the code block of an answer still
// streaming): text added at the end is highlighted from where it joins, and only the lines
// asked for are read back, so each addition costs what it adds, not what came before.
class GrowingHighlighter {
 public:
  explicit GrowingHighlighter(const std::string& language);
  ~GrowingHighlighter();
  GrowingHighlighter(const GrowingHighlighter&) = delete;
  GrowingHighlighter& operator=(const GrowingHighlighter&) = delete;

  void setText(const std::string& code);
  // The nodes of lines [first, last) as highlightLines() gives them.
  std::vector<std::vector<HiNode>> lines(int first, int last);

 private:
  void* buffer_ = nullptr;  // GtkSourceBuffer; none: the language has no grammar
  std::string code_;
  bool plain_ = true;
};

}  // namespace corvelo::markdown
