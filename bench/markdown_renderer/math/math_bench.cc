// Layout time of typical formulas of chat answers (parse, box layout; the font is loaded once).
#include <benchmark/benchmark.h>

#include <string>

#include "lib/markdown_renderer/math/math_formula.h"

namespace {

// Shared by every BENCHMARK_CAPTURE below: each iteration lays out the captured TeX source once,
// with the same true and 16 arguments for every formula.
void layoutFormula(benchmark::State& state, const char* tex) {
  // Declared once outside the loop; a layout call that fails writes its message here.
  std::string error;
  for (auto _ : state) {
    auto formula = corvelo::math::MathFormula::layout(tex, true, 16, &error);
    // A failed layout marks the run skipped with that message, and the range-for stops at its next
    // check.
    if (!formula) state.SkipWithError(error.c_str());
    // Keeps the result observed, so the compiler cannot drop the layout call as unused.
    benchmark::DoNotOptimize(formula);
  }
}

// Each capture registers layoutFormula/<name> with its own formula; the single letter is the
// cheapest call, the baseline for the rest.
BENCHMARK_CAPTURE(layoutFormula, inline_letter, "x");
BENCHMARK_CAPTURE(layoutFormula, quadratic, "x = \\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a}");
BENCHMARK_CAPTURE(layoutFormula, series,
                  "\\sum_{n=1}^{\\infty} \\frac{1}{n^2} = \\frac{\\pi^2}{6}");
BENCHMARK_CAPTURE(layoutFormula, integral,
                  "\\int_0^\\infty e^{-x^2}\\,dx = \\frac{\\sqrt{\\pi}}{2}");
// In the C++ literal "\\\\" becomes two backslashes in the TeX source, the break between matrix
// rows.
BENCHMARK_CAPTURE(
    layoutFormula, matrix,
    "A = \\begin{pmatrix} a_{11} & a_{12} & a_{13} \\\\ a_{21} & a_{22} & a_{23} \\\\ "
    "a_{31} & a_{32} & a_{33} \\end{pmatrix}");
BENCHMARK_CAPTURE(
    layoutFormula, cases_with_text,
    "f(x) = \\begin{cases} x^2 & \\text{if } x \\ge 0 \\\\ -x & \\text{otherwise} \\end{cases}");
BENCHMARK_CAPTURE(layoutFormula, boxed_answer, "\\boxed{x = \\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a}}");
BENCHMARK_CAPTURE(layoutFormula, arrows_and_colour,
                  "A \\xrightarrow[\\text{under}]{f \\circ g} B \\xlongequal{\\text{def}} "
                  "\\textcolor{#c00}{\\cancel{C}} \\tag{1}");
BENCHMARK_CAPTURE(
    layoutFormula, array_with_rules,
    "\\begin{array}{c|cc} \\hline x & 0 & 1 \\\\ \\hline y & a & \\| b \\| \\\\ \\hline "
    "\\end{array}");
// Three cfrac levels nest inside each other, and substack puts two conditions under the sum.
BENCHMARK_CAPTURE(layoutFormula, continued_fraction,
                  "\\cfrac{1}{2 + \\cfrac{1}{3 + \\cfrac{1}{4}}} = "
                  "\\sum_{\\substack{i < n \\\\ j < m}} a_{ij}");

}  // namespace
