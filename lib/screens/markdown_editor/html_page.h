#pragma once
// The HTML page of the editor's HTML export: head with the title and the page's style rules,
// the MathJax configuration, MathJax from a public CDN (pinned by its subresource-integrity hash),
// and the converted document in the body.

#include <string>
#include <string_view>

namespace corvelo {

// The MathJax script the page loads, and the hash that the browser checks it against.
inline constexpr std::string_view kMathJaxUrl =
    "https://cdnjs.cloudflare.com/ajax/libs/mathjax/2.7.5/MathJax.js?config=TeX-MML-AM_CHTML";
inline constexpr std::string_view kMathJaxIntegrity =
    "sha256-nvJJv9wWKEm88qvoQl9ekL2J+k/RWIsaSScxxlsrv8k=";

// The page for a title (escaped) and a markdown document (converted).
std::string htmlPage(std::string_view title, std::string_view markdown);

}  // namespace corvelo
