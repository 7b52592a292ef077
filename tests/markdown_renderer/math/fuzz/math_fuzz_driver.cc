// Runs the formula fuzz entry without libFuzzer: the seeds, then a bounded number of their
// mutations (fixed random seed, so a failure repeats). Mutations splice in pieces of TeX, so
// the inputs reach deep into the parser rather than failing at the first byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

// Declared with C linkage so this driver links directly against the fuzz entry defined in
// math_formula_fuzz.cc; each call below runs one input through it, and a failed check there aborts
// the whole run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Each seed is run once unchanged before any mutation, and every mutated input starts as a copy of
// one seed, so the edits begin from text that uses many commands at once.
const std::vector<std::string> kSeeds = {
    "x = \\frac{-b \\pm \\sqrt{b^2-4ac}}{2a}",
    "\\boxed{\\sum_{\\substack{i<n \\\\ j<m}} a_{ij}} \\tag{1}",
    "A \\xrightarrow[\\text{u}]{f} B \\xlongequal{d} \\textcolor{#f80}{\\cancel{C}}",
    "\\begin{array}{|c|c|} \\hline a & b \\\\ \\hline \\end{array}",
    "\\left( \\begin{smallmatrix} a & b \\\\ c & d \\end{smallmatrix} \\right) \\kern1em "
    "\\genfrac{(}{)}{0pt}{}{n}{k}",
    "\\cfrac[l]{1}{2+\\cfrac{1}{x}} {a \\over b} \\colorbox{yellow}{t} \\mathrel{x} \\hspace{3pt}",
    "\\begin{rcases} a & b \\end{rcases} \\begin{split} a &= b \\end{split} \\phantom{x}",
};

// Pieces are chosen to break structure: unmatched braces and brackets, a lone backslash, a lone
// non-ASCII byte, and openers with no closer.
const std::vector<std::string> kPieces = {
    "{", "}", "^", "_", "&", "\\\\", "\\frac", "\\left(", "\\right)", "\\begin{array}{c|c}",
    "\\end{array}", "\\hline", "\\color{red}", "\\kern-1em", "\\tag{2}", "\\over", "\\sqrt[3]",
    "\\xrightarrow", "[", "]", "\\boxed", "\\substack{", "\\smash[t]", "\\hspace{99em}", "\\,",
    "\\genfrac{[}{}{2pt}{3}", "\\mathop", "'", "\\not", "\\text{", "$", "#", "\\", "\xC3",
};

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument makes strtol return 0 and a negative one also skips the loop, so only
  // the seeds run; with no argument there are 20000 mutated inputs.
  const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
  // The output sequence of std::mt19937 is fixed by the C++ standard, so the same seed gives the
  // same inputs on every platform.
  std::mt19937 rng(20261216);
  for (const auto& seed : kSeeds) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
  }
  for (long i = 0; i < runs; ++i) {
    std::string input = kSeeds[rng() % kSeeds.size()];
    // Between 1 and 6 edits per input, since rng() % 6 ranges over 0..5.
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      // The position ranges over 0..size inclusive, so an insert can also append at the end.
      const std::size_t at = input.empty() ? 0 : rng() % (input.size() + 1);
      switch (rng() % 4) {
        case 0:
          input.insert(at, kPieces[rng() % kPieces.size()]);
          break;
        case 1:
          // The start is clamped to the last character, and std::string::erase shortens a count
          // that runs past the end; for example, size 10 and at 10 gives start 9, and only one
          // byte is removed.
          if (!input.empty()) input.erase(std::min(at, input.size() - 1), 1 + rng() % 6);
          break;
        case 2:
          // When at equals size there is no character to overwrite, so the edit is skipped.
          // Otherwise the new byte can be any value, NUL included.
          if (at < input.size()) input[at] = static_cast<char>(rng());
          break;
        case 3:
          // Copies up to 39 leading bytes of the input into itself (substr stops at the end),
          // which repeats commands and deepens nesting.
          input.insert(at, input.substr(0, rng() % 40));
          break;
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
  // The count is reached only if no input aborted.
  std::printf("%ld inputs passed\n", runs + static_cast<long>(kSeeds.size()));
  return 0;
}
