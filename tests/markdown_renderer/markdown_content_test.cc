/*
 * Tests MarkdownContent, which is given either markdown text or a URL and, when it must, fetches
 * the URL over HTTP, then reports the loaded text or an error line. HelpServer runs an httplib
 * server on a loopback port in its own thread, with one route per outcome: plain text, a redirect,
 * a redirect to another scheme, bytes that are not UTF-8, and a slow answer. Each test calls
 * update, then settle, which runs the loop until isLoading is false, and checks loadedText and
 * errorLine. The server counts requests to /help.md and /other.md, so a test can tell whether a
 * fetch happened.
 */
#include "lib/markdown_renderer/markdown_content.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "lib/core/async/run_until_done.h"

namespace corvelo::markdown {
namespace {

// A loopback server with the routes the content view meets.
class HelpServer {
 public:
  // Only /help.md and /other.md add to hits. /slow.md waits 600 ms, which is longer than the 200
  // ms limit in the timeout test and shorter than the 900 ms the reload test waits afterwards.
  HelpServer() {
    server_.Get("/help.md", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content("# Help\n\n$x$", "text/markdown");
    });
    server_.Get("/other.md", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content("other", "text/markdown");
    });
    server_.Get("/slow.md", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      res.set_content("slow", "text/markdown");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/help.md");
    });
    server_.Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "ftp://127.0.0.1/help.md");
    });
    server_.Get("/binary", [](const httplib::Request&, httplib::Response& res) {
      // The explicit length 7 keeps the embedded zero byte, where the C-string constructor would
      // stop.
      res.set_content(std::string("\xff\xfe\x00 bad", 7), "text/markdown");
    });
    server_.set_keep_alive_max_count(1);  // no idle connection holds up the stop
    // The port is bound here, before the thread starts listening, so url() has the port as soon as
    // the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop() must come before join(), or listen_after_bind never returns and the join blocks
  // forever.
  ~HelpServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::atomic<int> hits{0};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class MarkdownContentTest : public ::testing::Test {
 protected:
  void settle(MarkdownContent& content) {
    runLoopUntil([&] { return !content.isLoading(); });
  }
  HelpServer server;
};

TEST_F(MarkdownContentTest, OutcomesOfOneLoad) {
  struct Case {
    std::optional<std::string> content, url;
    std::optional<std::string> text, error;
  };
  // Port 1 on loopback is expected to refuse the connection. The error's wording varies, so only
  // its prefix is checked.
  const std::string refused = "http://127.0.0.1:1/help.md";
  // Given content is used even when a URL is set. No URL, or empty content and URL, give empty
  // text and no error. /moved is followed to /help.md, while the redirect to ftp is not followed
  // and reports its 302. Only the /help.md and /moved cases reach a counted route, which makes the
  // 2 below.
  const std::vector<Case> cases = {
      {"given", server.url("/help.md"), "given", std::nullopt},
      {std::nullopt, std::nullopt, "", std::nullopt},
      {"", "", "", std::nullopt},
      {std::nullopt, server.url("/help.md"), "# Help\n\n$x$", std::nullopt},
      {std::nullopt, server.url("/missing"), std::nullopt, "Load failed (404)"},
      {std::nullopt, server.url("/moved"), "# Help\n\n$x$", std::nullopt},
      {std::nullopt, server.url("/elsewhere"), std::nullopt, "Load failed (302)"},
      {std::nullopt, server.url("/binary"), std::nullopt,
       "Load failed: The answer is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    MarkdownContent content;
    content.update(c.content, c.url);
    settle(content);
    EXPECT_EQ(content.loadedText(), c.text) << c.url.value_or("-");
    EXPECT_EQ(content.errorLine(), c.error) << c.url.value_or("-");
  }
  EXPECT_EQ(server.hits, 2);  // given text fetches nothing

  MarkdownContent unreachable;
  unreachable.update(std::nullopt, refused);
  settle(unreachable);
  ASSERT_TRUE(unreachable.errorLine());
  EXPECT_EQ(unreachable.errorLine()->rfind("Load failed: ", 0), 0u);
}

TEST_F(MarkdownContentTest, AFetchThatTakesTooLongFails) {
  // The 200 ms limit runs out before /slow.md answers at 600 ms.
  MarkdownContent content(MarkdownContent::Options{.timeLimit = std::chrono::milliseconds(200)});
  content.update(std::nullopt, server.url("/slow.md"));
  settle(content);
  ASSERT_TRUE(content.errorLine());
  EXPECT_EQ(content.errorLine()->rfind("Load failed: ", 0), 0u);
}

TEST_F(MarkdownContentTest, ReloadsOnlyOnChangeAndTheLatestLoadWins) {
  MarkdownContent content;
  int changes = 0;
  content.onChanged = [&] { ++changes; };
  content.update(std::nullopt, server.url("/help.md"));
  settle(content);
  content.update(std::nullopt, server.url("/help.md"));
  settle(content);
  EXPECT_EQ(server.hits, 1);
  // Updating again with the same URL neither fetches nor fires onChanged.
  EXPECT_EQ(changes, 2);  // loading, loaded

  // /other.md is asked for right after /slow.md and answers first. The wait below gives the slow
  // answer time to arrive, so the test can check it does not replace "other".
  content.update(std::nullopt, server.url("/slow.md"));
  content.update(std::nullopt, server.url("/other.md"));
  settle(content);
  EXPECT_EQ(content.loadedText(), "other");
  // The slow answer arrives later and is dropped.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(900);
  runLoopUntil([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_EQ(content.loadedText(), "other");
  EXPECT_FALSE(content.errorLine());
}

}  // namespace
}  // namespace corvelo::markdown
