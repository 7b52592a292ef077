// The exported page opened in headless Chromium with a local copy of the MathJax the page
// loads: formulas that ask MathJax for script links, classes, ids and styles, in all four
// delimiter forms and inside raw HTML, are typeset, and clicking every link they left runs no
// script. Needs chromium on the PATH and MathJax 2.7.5 from npm in CORVELO_MATHJAX_DIR (the
// folder holding MathJax.js), which scripts/setup installs and scripts/test names; skipped
// where either is missing.
#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "lib/screens/markdown_editor/html_page.h"

namespace corvelo {
namespace {

namespace fs = std::filesystem;

// Chromium as the user's PATH finds it, or empty.
std::string chromium() {
  gchar* found = g_find_program_in_path("chromium");
  const std::string path = found ? found : "";
  g_free(found);
  return path;
}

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
  // A browser drops tabs and line breaks anywhere in an address, so these are javascript: too.
  doc += "$\\href{java\tscript:" + std::string(kPayload) + "}{ten}$\n\n";
  doc += "$$\\href{java\nscript:" + std::string(kPayload) + "}{eleven}$$\n\n";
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

// How a child process ended: `exited` is false when it was stopped at the time limit.
struct Finished {
  bool exited = false;
  int status = 0;
};

// Runs `args` with its standard output into `outputPath` and its standard error discarded,
// for at most `seconds`; then the process and whatever it started (its own process group)
// are killed. The output goes to a file, not a pipe: a helper process the browser leaves
// behind would hold a pipe open, and reading it to its end would never finish.
Finished runWithin(const std::vector<std::string>& args, const std::string& outputPath,
                   unsigned seconds) {
  Finished finished;
  const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int discard = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  EXPECT_GE(output, 0);
  EXPECT_GE(discard, 0);
  std::vector<gchar*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<gchar*>(arg.c_str()));
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  const bool started = g_spawn_async_with_fds(
      nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, [](gpointer) { ::setpgid(0, 0); },
      nullptr, &pid, -1, output, discard, &error);
  ::close(output);
  ::close(discard);
  EXPECT_TRUE(started) << (error ? error->message : "");
  if (!started) {
    g_clear_error(&error);
    return finished;
  }
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, false);
  struct Wait {
    GMainLoop* loop;
    Finished* finished;
  } wait{loop, &finished};
  GSource* exit = g_child_watch_source_new(pid);
  g_source_set_callback(exit, G_SOURCE_FUNC(+[](GPid, gint status, gpointer data) {
                          auto* w = static_cast<Wait*>(data);
                          w->finished->exited = true;
                          w->finished->status = status;
                          g_main_loop_quit(w->loop);
                        }),
                        &wait, nullptr);
  g_source_attach(exit, context);
  GSource* limit = g_timeout_source_new_seconds(seconds);
  g_source_set_callback(
      limit,
      +[](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<Wait*>(data)->loop);
        return G_SOURCE_REMOVE;
      },
      &wait, nullptr);
  g_source_attach(limit, context);
  g_main_loop_run(loop);
  g_source_destroy(limit);
  g_source_unref(limit);
  g_source_destroy(exit);
  g_source_unref(exit);
  // Whatever is left of the browser's processes goes with it.
  ::kill(-pid, SIGKILL);
  if (!finished.exited) ::waitpid(pid, nullptr, 0);
  g_spawn_close_pid(pid);
  g_main_loop_unref(loop);
  g_main_context_unref(context);
  return finished;
}

TEST(ExportedFormulasInABrowser, ClickingTheirLinksRunsNoScript) {
  const char* mathJaxDir = std::getenv("CORVELO_MATHJAX_DIR");
  const std::string browser = chromium();
  if (browser.empty()) GTEST_SKIP() << "no chromium on the PATH";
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
  std::vector<std::string> args = {
      browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      // The desktop's keyring would ask for a password nobody types, and the run would hang.
      "--password-store=basic", profileFlag, "--allow-file-access-from-files",
      "--virtual-time-budget=20000", "--timeout=60000", "--dump-dom", url};
  // Chromium refuses to start as root inside its sandbox; any other user keeps it.
  if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
  const Finished run = runWithin(args, (dir / "dom.html").string(), 120);
  ASSERT_TRUE(run.exited) << "chromium did not finish within 120 s";
  const std::string dom = readFile(dir / "dom.html");

  ASSERT_EQ(bodyAttribute(dom, "data-done"), "1") << "the harness did not finish:\n" << dom;
  EXPECT_GE(std::atoi(bodyAttribute(dom, "data-typeset").c_str()), 12) << "formulas typeset";
  EXPECT_EQ(bodyAttribute(dom, "data-ran"), "") << "a formula's link ran script";
  EXPECT_EQ(bodyAttribute(dom, "data-clicked"), "0") << "links to no web address";
  EXPECT_EQ(bodyAttribute(dom, "data-injected"), "0") << "classes, ids or styles of a formula";
  EXPECT_EQ(bodyAttribute(dom, "data-safe-links"), "1") << "the https link stays";
}

}  // namespace
}  // namespace corvelo
