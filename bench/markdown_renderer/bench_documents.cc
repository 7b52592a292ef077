/*
 * Builds a markdown document section by section, stopping once its size reaches `bytes`, so the
 * result runs past `bytes` by up to one section; zero bytes gives an empty string. Each section
 * carries its number `n` in its text, and `variant` enters only the formulas.
 */
#include "bench_documents.h"

namespace corvelo::markdown {

std::string benchDocument(size_t bytes, int variant) {
  std::string out;
  const std::string v = std::to_string(variant);
  // The size is checked before each section is added, so a request for 100 bytes still gets the
  // whole of section 0.
  for (int section = 0; out.size() < bytes; ++section) {
    const std::string n = std::to_string(section);
    out += "## Section " + n + "\n\n";
    out += "This paragraph " + n + " explains the **main idea** with *some emphasis*, a "
           "[link](https://example.com/" + n + ") and `inline_code(" + n + ")`. The energy is "
           "$E_{" + v + "," + n + "} = mc^2$ and the sum is $\\sum_{i=" + v + "}^{" + n +
           "} i = \\frac{n(n+1)}{2}$ for every n.\n"
           "A second line of the same paragraph keeps going with ordinary words so that it wraps "
           "over several lines at the usual width of a chat message.\n\n";
    out += "- first point of " + n + "\n- second point with ~~old~~ new text\n  - nested detail\n"
           "- [x] a finished task\n\n";
    out += "1. step one\n2. step two\n3. step three\n\n";
    out += "> A quoted remark " + n + " with **bold** words.\n\n";
    // Sections 0, 2, 4… get a code block, 0, 3, 6… a table and 0, 5, 10… a display formula, so
    // section 0 and every thirtieth section carry all three.
    if (section % 2 == 0)
      out += "```python\ndef f" + n + "(x):\n    # comment\n    return x * " + n +
             " + len('text')\n```\n\n";
    if (section % 3 == 0)
      out += "| name | value | note |\n|------|------:|:----:|\n| a | 1 | x |\n| b | " + n +
             " | y |\n\n";
    if (section % 5 == 0) out += "$$\\int_{" + v + "}^{" + n + "} x^2\\,dx = \\frac{" + n + "^3}{3}$$\n\n";
  }
  return out;
}

}  // namespace corvelo::markdown
