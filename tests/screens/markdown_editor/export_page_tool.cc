// The editor's HTML export as a filter, for tests that read its pages with other parsers:
// markdown on standard input, the exported page on standard output.
#include <iostream>
#include <iterator>
#include <string>

#include "lib/screens/markdown_editor/html_page.h"

int main() {
  const std::string markdown{std::istreambuf_iterator<char>(std::cin),
                             std::istreambuf_iterator<char>()};
  std::cout << corvelo::htmlPage("Export", markdown);
  return std::cout.good() ? 0 : 1;
}
