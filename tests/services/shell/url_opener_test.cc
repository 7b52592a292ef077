/*
 * Checks which strings isWebLink accepts, with the scheme in either letter case, and that
 * UrlOpener::open passes only accepted links on to launch, so a refused link returns false and
 * launches nothing.
 */
#include "lib/services/shell/url_opener.h"

#include <gtest/gtest.h>

#include "lib/core/async/run_until_done.h"

namespace corvelo {
namespace {

TEST(UrlOpener, OnlyWebLinksAreOpened) {
  struct Case {
    const char* url;
    bool web;
  } cases[] = {{"https://corvelo.example/download", true}, {"HTTP://corvelo.example", true},
               {"http://127.0.0.1:8080/x?y=1", true},      {"file:///etc/passwd", false},
               {"javascript:alert(1)", false},             {"ftp://corvelo.example", false},
               {"corvelo.example/download", false},        {"https://", false},
               {"", false},                                {"smb://host/share", false}};
  for (const auto& c : cases) EXPECT_EQ(isWebLink(c.url), c.web) << c.url;

  // Overrides launch to record each URL instead of opening it, so the test can see which calls got
  // past open.
  class Recorder : public UrlOpener {
   public:
    std::vector<std::string> launched;

   protected:
    Task<bool> launch(std::string url) override {
      launched.push_back(url);
      co_return true;
    }
  } opener;
  EXPECT_TRUE(runUntilDone(opener.open("https://corvelo.example")));
  EXPECT_FALSE(runUntilDone(opener.open("file:///home/user/.bashrc")));
  // Only the https link was launched; the file link was stopped before launch.
  EXPECT_EQ(opener.launched, std::vector<std::string>{"https://corvelo.example"});
}

}  // namespace
}  // namespace corvelo
