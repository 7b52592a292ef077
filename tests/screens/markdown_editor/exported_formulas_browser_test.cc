// The exported page opened in headless Chromium with a local copy of the MathJax the page
// loads: formulas that ask MathJax for script links, classes, ids and styles, in all four
// delimiter forms and inside raw HTML, are typeset, and clicking every link they left runs no
// script. Needs Debian's chromium and MathJax 2.7.5 from npm in CORVELO_MATHJAX_DIR (the
// folder holding MathJax.js); skipped where either is missing.
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fixtures/temp_dir.h"
#include "lib/screens/markdown_editor/html_page.h"

namespace corvelo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChromium = "/usr/bin/chromium";

// Sets `data-ran` on the body when it runs.
constexpr std::string_view kPayload = "document.body.setAttribute('data-ran','1')";

std::string attackDocument() {
  const std::string script = "javascript:" + std::string(kPayload);
  std::string doc;
  doc += "Inline $\\href{" + script + "}{one}$ and \\(\\href{" + script + "}{two}\\).\n\n";
  doc += "$$\\href{" + script + "}{three}$$\n\n";
  doc += "\\[\\href{" + script + "}{four}\\]\n\n";
  doc += "<div>\n$\\href{" + script + "}{five}$\n</div>\n\n";
  doc += "$\\href{JaVaScRiPt:" + std::string(kPayload) + "}{six}$ ";
  doc += "$\\href{ javascript:" + std::string(kPayload) + "}{seven}$ ";
  doc += "$\\href{vbscript:x}{eight}$ $\\href{data:text/html,x}{nine}$\n\n";
  doc += "$\\class{injected}{a} \\cssId{injected}{b} \\style{outline: 3px solid}{c}$ ";
  doc += "$\\require{action} \\toggle{p}{q}\\endtoggle$ $\\unicode[injected]{x41}$\n\n";
  doc += "A safe link stays: $\\href{https://127.0.0.1:9/}{safe}$\n";
  return doc;
}

// Runs before MathJax starts: once it has typeset the page, counts what the formulas made and
// clicks every link that does not go to the web, one at a time (a later click would cancel
// the navigation of an earlier one), then marks the page done.
constexpr std::string_view kHarness = R"js(    <script>
        window.MathJax.AuthorInit = function () {
            MathJax.Hub.Register.StartupHook("End", function () {
                var body = document.body;
                var links = document.querySelectorAll("a");
                var pending = [], safe = 0;
                for (var i = 0; i < links.length; ++i) {
                    if (/^https?:$/.test(links[i].protocol)) ++safe; else pending.push(links[i]);
                }
                body.setAttribute("data-typeset", document.querySelectorAll(".MathJax_CHTML").length);
                body.setAttribute("data-safe-links", safe);
                body.setAttribute("data-clicked", pending.length);
                body.setAttribute("data-injected",
                    document.querySelectorAll("#injected, .injected, [style*=outline]").length);
                (function next() {
                    if (pending.length === 0) {
                        setTimeout(function () { body.setAttribute("data-done", "1"); }, 300);
                        return;
                    }
                    pending.shift().click();
                    setTimeout(next, 300);
                })();
            });
        };
    </script>
)js";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string sha256Base64(const std::string& bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string out = encoded;
  g_free(encoded);
  return out;
}

// The value of a body attribute in the dumped DOM, empty when it is absent.
std::string bodyAttribute(const std::string& dom, const std::string& name) {
  const size_t body = dom.find("<body");
  if (body == std::string::npos) return "";
  const size_t end = dom.find('>', body);
  const std::string tag = dom.substr(body, end - body);
  const size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 3;
  return tag.substr(start, tag.find('"', start) - start);
}

TEST(ExportedFormulasInABrowser, ClickingTheirLinksRunsNoScript) {
  const char* mathJaxDir = std::getenv("CORVELO_MATHJAX_DIR");
  if (!fs::exists(kChromium)) GTEST_SKIP() << "no " << kChromium;
  if (!mathJaxDir || !fs::exists(fs::path(mathJaxDir) / "MathJax.js"))
    GTEST_SKIP() << "CORVELO_MATHJAX_DIR names no folder with MathJax.js";
  const fs::path mathJax = fs::path(mathJaxDir) / "MathJax.js";
  // The very file the page's integrity hash pins.
  ASSERT_EQ("sha256-" + sha256Base64(readFile(mathJax)), kMathJaxIntegrity);

  std::string page = htmlPage("formulas", attackDocument());
  // MathJax from the local copy, and the harness after the page's own configuration.
  const std::string cdnTag = "    <script async src=\"" + std::string(kMathJaxUrl);
  const size_t tag = page.find(cdnTag);
  ASSERT_NE(tag, std::string::npos);
  const size_t tagEnd = page.find("</script>\n", tag) + 10;
  page.replace(tag, tagEnd - tag,
               std::string(kHarness) + "    <script src=\"file://" + mathJax.string() +
                   "?config=TeX-MML-AM_CHTML\"></script>\n");

  testing::TempDir dir;
  dir.write("page.html", page);
  const std::string profile = (dir / "profile").string();
  const std::string url = "file://" + (dir / "page.html").string();
  const std::string profileFlag = "--user-data-dir=" + profile;
  const gchar* argv[] = {kChromium,
                         "--headless",
                         "--no-sandbox",
                         "--disable-gpu",
                         "--no-first-run",
                         "--disable-background-networking",
                         "--disable-component-update",
                         "--disable-sync",
                         profileFlag.c_str(),
                         "--allow-file-access-from-files",
                         "--virtual-time-budget=20000",
                         "--timeout=60000",
                         "--dump-dom",
                         url.c_str(),
                         nullptr};
  gchar* out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDERR_TO_DEV_NULL,
                           nullptr, nullptr, &out, nullptr, &status, &error))
      << (error ? error->message : "");
  const std::string dom = out ? out : "";
  g_free(out);

  ASSERT_EQ(bodyAttribute(dom, "data-done"), "1") << "the harness did not finish:\n" << dom;
  EXPECT_GE(std::atoi(bodyAttribute(dom, "data-typeset").c_str()), 12) << "formulas typeset";
  EXPECT_EQ(bodyAttribute(dom, "data-ran"), "") << "a formula's link ran script";
  EXPECT_EQ(bodyAttribute(dom, "data-clicked"), "0") << "links to no web address";
  EXPECT_EQ(bodyAttribute(dom, "data-injected"), "0") << "classes, ids or styles of a formula";
  EXPECT_EQ(bodyAttribute(dom, "data-safe-links"), "1") << "the https link stays";
}

}  // namespace
}  // namespace corvelo
