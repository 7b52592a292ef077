#include "lib/screens/markdown_editor/html_page.h"

#include "lib/screens/markdown_editor/gfm_convert.h"

namespace corvelo {
namespace {

constexpr std::string_view kStyle = R"(    <style>
        body {
            font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
            line-height: 1.6;
            padding: 2em;
            max-width: 800px;
            margin: 0 auto;
        }
        pre {
            background-color: #f6f8fa;
            padding: 1em;
            border-radius: 4px;
            overflow-x: auto;
        }
        code {
            font-family: "SFMono-Regular", Consolas, "Liberation Mono", Menlo, Courier, monospace;
            background-color: #f6f8fa;
            padding: 0.2em 0.4em;
            border-radius: 3px;
        }
        blockquote {
            border-left: 4px solid #dfe2e5;
            margin: 0;
            padding-left: 1em;
            color: #6a737d;
        }
        table {
            border-collapse: collapse;
            width: 100%;
            margin: 1em 0;
        }
        th, td {
            border: 1px solid #dfe2e5;
            padding: 6px 13px;
        }
        th {
            background-color: #f6f8fa;
        }
        img {
            max-width: 100%;
            height: auto;
        }
    </style>
)";

// MathJax reads all four forms of formula the renderer reads (its default leaves out "$...$"),
// and passes by what the converter marked as no formula. Set as an object before MathJax loads,
// so that no element of the document named "MathJax" can stand in for it.
//
// Formulas reach MathJax after the sanitiser, and TeX can build links, classes, ids and styles
// (\href, \class, \cssId, \style) or load code (\require): MathJax's own Safe extension
// keeps links to the listed protocols and drops the rest.
constexpr std::string_view kMathJaxConfig = R"js(    <script>
        window.MathJax = {
            extensions: ["Safe.js"],
            Safe: {
                allow: {
                    URLs: "safe",
                    classes: "none",
                    cssIDs: "none",
                    styles: "none",
                    fontsize: "all",
                    require: "none"
                },
                safeProtocols: {
                    http: true,
                    https: true,
                    mailto: true,
                    file: false,
                    javascript: false,
                    vbscript: false,
                    data: false
                }
            },
            tex2jax: {
                inlineMath: [["$", "$"], ["\\(", "\\)"]],
                displayMath: [["$$", "$$"], ["\\[", "\\]"]],
                ignoreClass: "tex2jax_ignore"
            }
        };
    </script>
)js";

}  // namespace

std::string htmlPage(std::string_view title, std::string_view markdown) {
  std::string page;
  page += "<!DOCTYPE html>\n<html>\n<head>\n";
  page += "    <meta charset=\"UTF-8\">\n";
  page += "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n";
  page += "    <title>" + escapeHtml(title) + "</title>\n";
  page += kStyle;
  page += kMathJaxConfig;
  page += "    <script async src=\"";
  page += kMathJaxUrl;
  page += "\" integrity=\"";
  page += kMathJaxIntegrity;
  page += "\" crossorigin=\"anonymous\"></script>\n";
  page += "</head>\n<body>\n    ";
  page += markdownToHtml(markdown);
  page += "\n</body>\n</html>\n";
  return page;
}

}  // namespace corvelo
