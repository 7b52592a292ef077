// Fuzz entry for the references of long texts: a short input becomes a long text (a line or
// a run of marks repeated, repeated_input.h), scanned a slice at a time as a long preview cuts
// it, and its notes section put together. Each byte is read a bounded number of times: a scan
// that goes over the rest of the text again at every mark runs past the run's time-out.
#include <algorithm>
#include <cstdint>
#include <string>

#include "lib/markdown_renderer/text_references.h"
#include "tests/fuzz/repeated_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = corvelo::fuzz::repeatedInput(data, size, 1 << 16, 1 << 20);
  corvelo::markdown::TextReferences references;
  for (size_t until = 0; until < text.size();) {
    until = std::min(text.size(), until + (size_t{256} << 10));
    references.scan(text, until);
  }
  for (const auto& part : references.notesParts(text, 4096)) (void)references.notesMarkdown(text, part);
  return 0;
}
