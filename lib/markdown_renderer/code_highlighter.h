#pragma once
// Syntax highlighting with GtkSourceView's language grammars on an off-screen buffer. The
// highlighted styles are read back as the class names of the highlighter styles we draw with
// ("keyword", "string", "comment", ...). Works without a display.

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

}  // namespace corvelo::markdown
