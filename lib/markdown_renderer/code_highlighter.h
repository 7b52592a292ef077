#pragma once
// Code highlighting for the code views, away from the UI thread. GtkSourceView reads a
// grammar file in one go when a language is first used (up to 60 ms for some) and runs its
// own callbacks on the main loop, so it lives in a process of its own, the highlighter
// (plugins/corvelo-highlighter, tools/highlighter/). The views ask it for lines of their code
// and take the answers on the main loop; until then their code shows plain. Without the
// highlighter (not found, or it ended again and again) code stays plain.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/markdown_renderer/source_highlighting.h"

namespace corvelo::markdown {

// Starts the highlighter, if it is not running yet. Call it early, from the UI thread, so that
// it has read the list of grammars when the first code block asks.
void prepareHighlighting();

// The highlighting of one code text in one language, which may grow at its end (a code block
// of an answer still streaming): the highlighter goes on from where the text grew.
class CodeHighlighter {
 public:
  using Lines = std::vector<std::vector<HiNode>>;
  // Lines [first, first + lines.size()) of the code of a request; none when the highlighter
  // ended before answering.
  using Ready = std::function<void(int first, Lines lines)>;

  explicit CodeHighlighter(std::string language);
  ~CodeHighlighter();  // answers still on their way are dropped
  CodeHighlighter(const CodeHighlighter&) = delete;
  CodeHighlighter& operator=(const CodeHighlighter&) = delete;

  // Asks for lines [first, last) of `code`; `ready` runs on the main loop, never after this
  // object is gone (with no lines already within this call when the highlighter is found to
  // have ended). false: there is no highlighter to ask, and `ready` never runs.
  bool request(const std::string& code, int first, int last, Ready ready);

 private:
  std::string language_;
  uint64_t id_;
};

}  // namespace corvelo::markdown
