#pragma once
// Texts of awkward shapes for the cost benchmarks, and the clock they are timed by. `variant`
// makes each text new (nothing measured before is reused).

#include <cstddef>
#include <string>

namespace corvelo::markdown {

// The calling thread's CPU time.
double threadCpuMs();

std::string longWord(size_t chars, int variant);
std::string linkRun(size_t links, int variant);
// On one line, so one unbroken run of tags.
std::string nestedDivs(size_t depth, int variant);
// Sentences in paragraphs of about 600 bytes.
std::string prose(size_t bytes, int variant);
// One paragraph: lines of about 1 KB, no blank line between them.
std::string answerWithoutBlankLines(size_t bytes, int variant);
// Words on one line; as a piece of a stream, the words that continue it.
std::string wordsOnOneLine(size_t bytes, int variant);

}  // namespace corvelo::markdown
