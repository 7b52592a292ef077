/*
 * Table-driven checks of the HTTP helpers: parsing a status line, turning proxy-setting text into
 * a URL, checking URL schemes and header fields, and the header container's lookups, which ignore
 * case and keep order. Each table pairs an input with its expected result or with a refusal. Every
 * refusal is expected as an HttpError of one specific kind, and the proxy refusals also carry a
 * message that quotes the input.
 */
#include <gtest/gtest.h>

#include "lib/core/http/http_types.h"

namespace corvelo {
namespace {

TEST(HttpTypesTest, StatusLines) {
  // The code must be exactly three digits with no sign; anything else reads as 0, including a
  // missing code or one too large for any integer. For example, "20" has two digits and gives 0,
  // and "2000" has four and also gives 0.
  const std::pair<const char*, int> cases[] = {
      {"HTTP/1.1 200 OK", 200},     {"HTTP/2 204", 204},
      {"HTTP/1.1 301 Moved", 301},  {"HTTP/1.1 99999999999999999999 Big", 0},
      {"HTTP/1.1 20 Short", 0},     {"HTTP/1.1 2000 Long", 0},
      {"HTTP/1.1 -20 Negative", 0}, {"HTTP/1.1", 0},
      {"HTTP/1.1 +20 Sign", 0},     {"HTTP/1.1 abc", 0},
  };
  // The streamed line names the case that failed, because the loop has no trace of its own.
  for (const auto& [line, status] : cases) EXPECT_EQ(httpStatusOfLine(line), status) << line;
}

TEST(HttpTypesTest, ProxyTexts) {
  struct Case {
    const char* text;
    const char* url;  // nullptr: refused
  };
  const Case cases[] = {
      {"PROXY 127.0.0.1:2022", "http://127.0.0.1:2022"},
      {"proxy localhost:8080", "http://localhost:8080"},
      {"  PROXY   10.0.0.1:3128  ", "http://10.0.0.1:3128"},
      {"PROXY [::1]:2022", "http://[::1]:2022"},
      {"PROXY a:1; PROXY b:2; DIRECT", "http://a:1"},
      {"DIRECT", ""},
      {" direct ; PROXY a:1", ""},
      {"", nullptr},
      {"PROXY", nullptr},
      {"PROXY 127.0.0.1", nullptr},
      {"PROXY 127.0.0.1:", nullptr},
      {"PROXY :80", nullptr},
      {"PROXY host:8x", nullptr},
      {"PROXY user@host:80", nullptr},
      {"PROXY http://host:80", nullptr},
      {"SOCKS5 127.0.0.1:1080", nullptr},
      {"127.0.0.1:2022", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.url) {
      EXPECT_EQ(proxyUrlFromText(c.text), c.url);
    } else {
      // A refusal must be thrown, not returned. ADD_FAILURE records an acceptance and lets the
      // loop go on to the next case.
      try {
        proxyUrlFromText(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::InvalidProxy);
        // The message quotes the raw text, with its spaces.
        EXPECT_EQ(std::string(e.what()), std::string("Invalid proxy setting: ") + c.text);
      }
    }
  }
}

TEST(HttpTypesTest, UrlSchemes) {
  // The scheme is matched without regard to case ("HTTPS"), and a host is enough, with no path
  // needed.
  for (const char* good : {"http://127.0.0.1/", "HTTPS://example.test/x?y", "http://h:1"}) {
    EXPECT_NO_THROW(checkHttpUrl(good)) << good;
  }
  for (const char* bad : {"127.0.0.1/x", "example.test", "//example.test/x", "ftp://h/x", "ws://h/",
                          "http://", "mailto:a@b"}) {
    EXPECT_THROW(checkHttpUrl(bad), HttpError) << bad;
  }
}

TEST(HttpTypesTest, HeaderFieldsThatWouldInjectLinesAreRefused) {
  // An empty value is allowed; only the name must be non-empty.
  EXPECT_NO_THROW(checkHttpHeaders({{"Authorization", "Bearer k"}, {"X-Empty", ""}}));
  // A CR, an LF or a NUL in a value, and a name that is empty or holds a space or a colon, could
  // each split or corrupt the header lines that are sent.
  const HttpHeaders bad[] = {
      {{"Authorization", "Bearer k\r\nX-Injected: 1"}},
      {{"X-A", "line\nbreak"}},
      {{"X-A", std::string("nul\0x", 5)}},
      {{"", "v"}},
      {{"Bad Name", "v"}},
      {{"Bad:Name", "v"}},
  };
  for (const HttpHeaders& headers : bad) {
    // Each bad set holds one entry, so its name identifies the case.
    SCOPED_TRACE(headers.entries()[0].first);
    try {
      checkHttpHeaders(headers);
      ADD_FAILURE() << "accepted";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpErrorKind::InvalidHeader);
    }
  }
}

// get returns the first value with a name, and joined comma-joins all of them in the order they
// were added. set leaves one entry in place of every same-named one, and remove deletes by name;
// all of these ignore case.
TEST(HttpTypesTest, HeadersIgnoreCaseAndKeepOrder) {
  HttpHeaders headers{{"Set-Cookie", "a=1"}, {"Content-Type", "text/plain"}};
  headers.add("set-cookie", "b=2");
  EXPECT_EQ(headers.get("SET-COOKIE"), "a=1");
  EXPECT_EQ(headers.joined("Set-Cookie"), "a=1, b=2");
  EXPECT_FALSE(headers.get("Accept").has_value());
  headers.set("set-COOKIE", "c=3");
  EXPECT_EQ(headers.joined("Set-Cookie"), "c=3");
  // The replacement does not take the first cookie's place, so Content-Type is now first.
  EXPECT_EQ(headers.entries().front().first, "Content-Type");
  headers.remove("content-type");
  ASSERT_EQ(headers.entries().size(), 1u);
  // The kept name is spelled as it was passed to set, not as it was first added.
  EXPECT_EQ(headers.entries()[0], (HttpHeaders::Entry{"set-COOKIE", "c=3"}));
}

}  // namespace
}  // namespace corvelo
