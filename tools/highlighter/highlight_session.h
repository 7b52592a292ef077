#pragma once
// The highlighter's side of its conversation with the app: each request line is JSON,
//   {"request": n, "view": v, "language": "py", "code": "...", "first": a, "last": b}
// and is answered with the highlighted lines [a, b) of the code,
//   {"request": n, "first": a, "lines": [[["keyword", "def"], ["", " f"]], ...]}
// (a line is its nodes, each a class name, "" for none, and its text). A view keeps one
// growing highlighter, so code that grew at its end is highlighted on from where it joins.
//   {"close": v}
// drops view v's highlighter and is not answered.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lib/markdown_renderer/source_highlighting.h"

namespace corvelo::highlighter {

class HighlightSession {
 public:
  // The answer to one request line, or "" for none (a close, or a line that is no request).
  std::string handle(std::string_view line);

 private:
  struct View {
    std::string language;
    std::unique_ptr<markdown::GrowingHighlighter> highlighter;
  };
  std::map<uint64_t, View> views_;
};

}  // namespace corvelo::highlighter
