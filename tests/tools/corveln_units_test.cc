// The pure parts of corveln: option, configuration, rule, HTTP and SOCKS5 parsing, the start
// token and the geo-IP lookup.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/tools/corveln_harness.h"
#include "tests/tools/start_token_maker.h"
#include "tools/corveln/core_config.h"
#include "tools/corveln/core_options.h"
#include "tools/corveln/geoip_database.h"
#include "tools/corveln/http_head_parser.h"
#include "tools/corveln/rule_set.h"
#include "tools/corveln/share_credentials.h"
#include "tools/corveln/socks5_parser.h"
#include "tools/corveln/start_token.h"

namespace {

using namespace corveln;
using corvelo::testing::kTestTokenKey;
using corvelo::testing::make_start_token;

// Every option the core reads is given once, in an order unlike the order of the fields checked
// below. A value landing in the wrong field, or an option left unread, therefore fails. user_id
// stays the text "42" while the ports become numbers.
TEST(CorvelnOptions, TakesEveryOptionInAnyOrder) {
  auto o = parse_core_options({"--userid",      "42",
                               "--http-port",   "3033",
                               "--type",        "2",
                               "--host",        "relay.example",
                               "--host-port",   "443",
                               "--local",       "127.0.0.1",
                               "--local-port",  "1088",
                               "--pac",         "1",
                               "--httpcfgfile", "/x/defCfg.conf",
                               "--share-host",  "0.0.0.0",
                               "--share-port",  "3000",
                               "--share-user",  "u",
                               "--share-pass",  "p",
                               "--encode",      "aa"});
  EXPECT_EQ(o.type, 2);
  EXPECT_EQ(o.host, "relay.example");
  EXPECT_EQ(o.host_port, 443);
  EXPECT_EQ(o.local_port, 1088);
  EXPECT_TRUE(o.pac);
  EXPECT_EQ(o.http_cfg_file, "/x/defCfg.conf");
  EXPECT_EQ(o.http_port, 3033);
  EXPECT_EQ(o.share_host, "0.0.0.0");
  EXPECT_EQ(o.share_port, 3000);
  // share_user and share_pass are optional, and value_or("") makes an absent value fail the
  // comparison instead of throwing.
  EXPECT_EQ(o.share_user.value_or(""), "u");
  EXPECT_EQ(o.share_pass.value_or(""), "p");
  EXPECT_EQ(o.user_id, "42");
  EXPECT_EQ(o.encode, "aa");
}

TEST(CorvelnOptions, RefusesBadCommandLinesWithoutEchoingValues) {
  // Each command line is refused for one reason. 70000 is beyond the port range, "12x" has
  // trailing non-digits, --bogus is unknown and --local-port has no value. In the last one the
  // password either becomes a stray argument or follows an option-like value, and whichever way
  // the parser reads it, the line must be refused.
  const std::vector<std::vector<std::string>> bad = {{"--http-port", "70000"},
                                                     {"--http-port", "12x"},
                                                     {"--bogus", "1"},
                                                     {"--local-port"},
                                                     {"--share-user", "--share-pass", "hunter2"}};
  for (const auto& args : bad) {
    try {
      parse_core_options(args);
      // This is reached only when parsing returned. Only args[0] is printed, so the failure
      // message itself never shows the password.
      ADD_FAILURE() << "accepted " << args[0];
    } catch (const std::invalid_argument& e) {
      // The refusal's message must not contain the password given on the command line, even when
      // that command line is the one refused.
      EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
    }
  }
}

// tolerate-pipelining is given but no field is checked for it; parsing must simply not fail on it.
TEST(CorvelnConfig, ReadsTheDirectivesItUsesAndIgnoresOthers) {
  auto c = parse_core_config(
      "buffer-limit 524288\nkeep-alive-timeout 600\ntolerate-pipelining 1\n"
      "listen-address 127.0.0.1:2022\nsocket-timeout 1200\nglobal-mode 0\nconfdir /c\n"
      "mmdbpath /t/geoip.dat\nlogdir /tmp\nactionsfile /c/Default.acl\nactionsfile System.acl\n",
      "defCfg.conf");
  EXPECT_EQ(c.listen_host, "127.0.0.1");
  EXPECT_EQ(c.listen_port, 2022);
  EXPECT_FALSE(c.global_mode);
  EXPECT_EQ(c.socket_timeout_seconds, 1200);
  EXPECT_EQ(c.keep_alive_timeout_seconds, 600);
  // buffer-limit is kept as written, 524288, with no unit conversion.
  EXPECT_EQ(c.buffer_limit_kib, 524288);
  EXPECT_EQ(c.mmdb_path, "/t/geoip.dat");
  EXPECT_EQ(c.log_dir, "/tmp");
  // actionsfile may repeat, and each occurrence is appended in file order.
  ASSERT_EQ(c.actions_files.size(), 2u);
  EXPECT_EQ(c.actions_files[0], "/c/Default.acl");
  // A relative actionsfile is joined to confdir: "System.acl" with confdir /c becomes
  // /c/System.acl. The absolute /c/Default.acl is kept as written.
  EXPECT_EQ(c.actions_files[1], "/c/System.acl");
  // A value that is not a number, or a listen-address without a port, makes the whole parse throw
  // rather than fall back to a default.
  EXPECT_THROW(parse_core_config("socket-timeout abc\n", "f"), std::runtime_error);
  EXPECT_THROW(parse_core_config("listen-address 127.0.0.1\n", "f"), std::runtime_error);
}

TEST(CorvelnRules, RoutesByTheFirstMatchingLine) {
  RuleSet rules;
  std::vector<std::string> reports;
  rules.add_text(
      "{+forward-rule}\n# "
      "comment\n\nDOMAIN,exact.example,REJECT\nDOMAIN-SUFFIX,suffix.example,DIRECT\n"
      "DOMAIN-MATCH,keyword,REJECT\nURL,.cn,DIRECT\nIP-CIDR,10.0.0.0/8,DIRECT\n"
      "NOT A RULE\nDOMAIN-SUFFIX,x,SIDEWAYS\nIP-CIDR,300.1.1.1/8,DIRECT\n"
      "DOMAIN-SUFFIX,*,PROXY\nDOMAIN-SUFFIX,later.example,DIRECT\n",
      "Default.acl", [&](const std::string& l) { reports.push_back(l); });
  // There are exactly three reports, in file order, each naming file and line. A bad line is
  // reported and skipped, and the rest of the file still loads.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_NE(reports[0].find("Default.acl:9"), std::string::npos) << reports[0];
  EXPECT_NE(reports[1].find("Default.acl:10"), std::string::npos);
  EXPECT_NE(reports[2].find("Default.acl:11"), std::string::npos);
  struct Case {
    std::string host, url;
    RouteAction action;
    std::string origin;
  };
  const std::vector<Case> cases = {
      {"exact.example", "exact.example:443", RouteAction::Reject, "Default.acl:4"},
      {"sub.exact.example", "sub.exact.example:443", RouteAction::Proxy, "Default.acl:12"},
      {"suffix.example", "suffix.example:80", RouteAction::Direct, "Default.acl:5"},
      {"A.Suffix.Example", "a.suffix.example:80", RouteAction::Direct, "Default.acl:5"},
      {"notsuffix.example", "notsuffix.example:80", RouteAction::Proxy, "Default.acl:12"},
      {"my-keyword-site.org", "my-keyword-site.org:443", RouteAction::Reject, "Default.acl:6"},
      {"www.baidu.cn", "http://www.baidu.cn/", RouteAction::Direct, "Default.acl:7"},
      {"10.1.2.3", "10.1.2.3:22", RouteAction::Direct, "Default.acl:8"},
      {"11.1.2.3", "11.1.2.3:22", RouteAction::Proxy, "Default.acl:12"},
      {"later.example", "later.example:80", RouteAction::Proxy, "Default.acl:12"},
  };
  for (const auto& c : cases) {
    auto d = rules.route({c.host, c.url});
    EXPECT_EQ(d.action, c.action) << c.host;
    // Every case here is decided by a rule, so a null rule is a failure, and the assert stops
    // before it is dereferenced.
    ASSERT_NE(d.rule, nullptr) << c.host;
    EXPECT_EQ(d.rule->origin, c.origin) << c.host;
  }
}

TEST(CorvelnRules, TellsWhetherTheHostAloneDecided) {
  RuleSet rules;
  // Rule 1 looks at the host only, rule 2 at the URL and rule 3 matches any host. For
  // other.example, rule 2 is consulted before the wildcard, so by_host is false even when it does
  // not match, as with /open.
  rules.add_text("DOMAIN,first.example,DIRECT\nURL,/blocked,REJECT\nDOMAIN-SUFFIX,*,PROXY\n", "f",
                 [](const std::string&) {});
  struct Case {
    std::string host, url;
    RouteAction action;
    bool by_host;
  };
  const std::vector<Case> cases = {
      // Decided before any URL rule: every URL of the host goes the same way.
      {"first.example", "http://first.example/blocked", RouteAction::Direct, true},
      // A URL rule was asked, matched or not: the next URL may go another way.
      {"other.example", "http://other.example/blocked", RouteAction::Reject, false},
      {"other.example", "http://other.example/open", RouteAction::Proxy, false},
  };
  for (const auto& c : cases) {
    auto d = rules.route({c.host, c.url});
    EXPECT_EQ(d.action, c.action) << c.url;
    EXPECT_EQ(d.by_host, c.by_host) << c.url;
  }
}

TEST(CorvelnRules, DefaultAppliesWhenNothingMatches) {
  RuleSet rules;
  rules.add_text("DOMAIN,a.example,REJECT\n", "f", [](const std::string&) {});
  // The only rule names a.example, so b.example matches nothing. route then returns the
  // set_default action with a null rule, so a caller has to check rule before reading its origin.
  rules.set_default(RouteAction::Direct);
  auto d = rules.route({"b.example", "b.example:80"});
  EXPECT_EQ(d.action, RouteAction::Direct);
  EXPECT_EQ(d.rule, nullptr);
}

TEST(CorvelnGeoip, LooksUpARealCountryInTheInstalledDatabase) {
  // The database is the one installed on the machine, located by the harness. A loopback address
  // lies in no country and gives an empty string.
  GeoipDatabase db(corvelo::testing::geoip_path());
  struct Case {
    const char* address;
    const char* country;
  };
  // Addresses of well-known networks whose country the Debian database records.
  for (const Case& c : {Case{"8.8.8.8", "US"}, Case{"202.108.22.5", "CN"},
                        Case{"81.2.69.142", "GB"}, Case{"127.0.0.1", ""}}) {
    auto ip = parse_ipv4(c.address);
    ASSERT_TRUE(ip);
    EXPECT_EQ(db.country_of(*ip), c.country) << c.address;
  }
  // GEOIP rules match the looked-up country, in either letter case.
  RuleSet rules;
  // The rule file writes "gb" in lower case while the database gives "GB".
  rules.add_text("GEOIP,gb,REJECT\nGEOIP,CN,DIRECT\n", "System.acl", [](const std::string&) {});
  // GEOIP rules are checked against the database given here. The rule set keeps the address of db,
  // which stays alive for the routes below.
  rules.set_geoip(&db);
  rules.set_default(RouteAction::Proxy);
  EXPECT_EQ(rules.route({"81.2.69.142", "81.2.69.142:443"}).action, RouteAction::Reject);
  EXPECT_EQ(rules.route({"202.108.22.5", "202.108.22.5:80"}).action, RouteAction::Direct);
  EXPECT_EQ(rules.route({"8.8.8.8", "8.8.8.8:53"}).action, RouteAction::Proxy);
  // A missing database file is an error at construction, not an empty database.
  EXPECT_THROW(GeoipDatabase("/nonexistent/geoip.dat"), std::runtime_error);
}

TEST(CorvelnHttpParser, ReadsProxyRequests) {
  // The CONNECT target comes from the request line; the Host header "x" is used for neither host
  // nor port.
  auto connect = parse_http_request_head("CONNECT example.com:443 HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(connect.head);
  EXPECT_TRUE(connect.head->is_connect);
  EXPECT_EQ(connect.head->host, "example.com");
  EXPECT_EQ(connect.head->port, 443);

  // An absolute URI with user info and a bracketed IPv6 literal. The host loses its brackets, the
  // port is 8080, the user info and fragment are dropped, and the query stays in origin_path.
  // Under HTTP/1.0 it is the Proxy-Connection header that makes keep_alive true.
  auto get = parse_http_request_head(
      "GET http://user:pw@[::1]:8080/a/b?c=d#frag HTTP/1.0\r\nProxy-Connection: "
      "keep-alive\r\n\r\n");
  ASSERT_TRUE(get.head) << get.error;
  EXPECT_EQ(get.head->host, "::1");
  EXPECT_EQ(get.head->port, 8080);
  EXPECT_EQ(get.head->origin_path, "/a/b?c=d");
  EXPECT_TRUE(get.head->keep_alive);

  auto post = parse_http_request_head(
      "POST http://h/ HTTP/1.1\r\nContent-Length: 12\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(post.head);
  // No port in the URI gives 80, and Connection: close turns keep_alive off even under HTTP/1.1.
  EXPECT_EQ(post.head->port, 80);
  EXPECT_EQ(post.head->origin_path, "/");
  EXPECT_FALSE(post.head->origin_path_lacks_slash);

  auto query = parse_http_request_head("GET http://h:81?q=1 HTTP/1.1\r\nX-A: 1\r\nx-b:2\r\n\r\n");
  ASSERT_TRUE(query.head) << query.error;
  EXPECT_EQ(query.head->origin_path, "?q=1");
  EXPECT_TRUE(query.head->origin_path_lacks_slash);
  ASSERT_EQ(query.head->headers.size(), 2u);
  EXPECT_EQ(query.head->headers[1].first, "x-b");
  EXPECT_EQ(query.head->headers[1].second, "2");
  ASSERT_NE(find_header(query.head->headers, "X-B"), nullptr);
  EXPECT_EQ(post.head->body.kind, BodyFraming::Length);
  EXPECT_EQ(post.head->body.length, 12u);
  EXPECT_FALSE(post.head->keep_alive);
}

// A connection hands each parse the header list of the head before it; nothing of that head
// may show through, whether the new head has fewer headers or is refused.
TEST(CorvelnHttpParser, AReusedHeaderListHoldsOnlyTheNewHeads) {
  // The first head carries Content-Length 3 among three headers, and its header vector is then
  // moved into the second parse.
  auto first = parse_http_request_head(
      "GET http://h/ HTTP/1.1\r\nA: 1\r\nContent-Length: 3\r\nC: 3\r\n\r\n");
  ASSERT_TRUE(first.head);
  auto second = parse_http_request_head("GET http://h/x HTTP/1.1\r\nB: 2\r\n\r\n",
                                        std::move(first.head->headers));
  ASSERT_TRUE(second.head);
  // The reused vector holds only B. The body framing is None because the new head has no length,
  // though the old list had Content-Length.
  ASSERT_EQ(second.head->headers.size(), 1u);
  EXPECT_EQ(second.head->headers[0].first, "B");
  EXPECT_EQ(second.head->body.kind, BodyFraming::None);

  auto answer =
      parse_http_response_head("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX: y\r\n\r\n", "GET");
  ASSERT_TRUE(answer.head);
  // A 204 answer has no body, and the list moved in from the 200 answer must come back empty.
  auto next = parse_http_response_head("HTTP/1.1 204 No Content\r\n\r\n", "GET",
                                       std::move(answer.head->headers));
  ASSERT_TRUE(next.head);
  EXPECT_TRUE(next.head->headers.empty());
  EXPECT_EQ(find_header(next.head->headers, "Content-Length"), nullptr);
  EXPECT_EQ(next.head->body.kind, BodyFraming::None);
}

TEST(CorvelnHttpParser, RefusesMalformedRequests) {
  struct Case {
    const char* head;
    int status;
  };
  // Origin-form "/local" gives 400, scheme ftp gives 501 and version 2.0 gives 505. All of these
  // give 400: a double space, CONNECT with no port or with port 0 or 99999, a space in the host, a
  // header without a colon, a folded header, Content-Length together with chunked, two different
  // lengths, a negative length, an unknown transfer coding and empty input.
  for (const Case& c : {
           Case{"GET /local HTTP/1.1\r\n\r\n", 400},
           Case{"GET ftp://h/ HTTP/1.1\r\n\r\n", 501},
           Case{"GET http://h/ HTTP/2.0\r\n\r\n", 505},
           Case{"GET  http://h/ HTTP/1.1\r\n\r\n", 400},
           Case{"CONNECT h HTTP/1.1\r\n\r\n", 400},
           Case{"CONNECT h:0 HTTP/1.1\r\n\r\n", 400},
           Case{"CONNECT h:99999 HTTP/1.1\r\n\r\n", 400},
           Case{"CONNECT bad host:1 HTTP/1.1\r\n\r\n", 400},
           Case{"GET http://h/ HTTP/1.1\r\nNo colon\r\n\r\n", 400},
           Case{"GET http://h/ HTTP/1.1\r\n folded: x\r\n\r\n", 400},
           Case{
               "POST http://h/ HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
               400},
           Case{"POST http://h/ HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
           Case{"POST http://h/ HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
           Case{"POST http://h/ HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
           Case{"", 400},
       }) {
    auto r = parse_http_request_head(c.head);
    EXPECT_FALSE(r.head) << c.head;
    EXPECT_EQ(r.error_status, c.status) << c.head;
  }
}

TEST(CorvelnHttpParser, FindsHeadEndsAndResponseFraming) {
  // find_head_end returns the index just past the blank line. "GET x\r\n\r\n" is 9 bytes, so
  // "rest" starts at 9, and with bare line feeds "GET x\n\n" is 7 bytes. Without a blank line the
  // head is incomplete and npos comes back.
  EXPECT_EQ(find_head_end("GET x\r\n\r\nrest"), 9u);
  EXPECT_EQ(find_head_end("GET x\n\nrest"), 7u);
  EXPECT_EQ(find_head_end("GET x\r\nHost: y\r\n"), std::string_view::npos);
  auto close = parse_http_response_head("HTTP/1.1 200 OK\r\n\r\n", "GET");
  ASSERT_TRUE(close.head);
  // A response with neither a length nor chunking runs until the server closes, so the connection
  // cannot be kept alive.
  EXPECT_EQ(close.head->body.kind, BodyFraming::UntilClose);
  EXPECT_FALSE(close.head->keep_alive);
  auto head = parse_http_response_head("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", "HEAD");
  ASSERT_TRUE(head.head);
  // A response to HEAD has no body, even with Content-Length 9.
  EXPECT_EQ(head.head->body.kind, BodyFraming::None);
  auto chunked =
      parse_http_response_head("HTTP/1.1 404 No\r\nTransfer-Encoding: chunked\r\n\r\n", "GET");
  ASSERT_TRUE(chunked.head);
  EXPECT_EQ(chunked.head->body.kind, BodyFraming::Chunked);
  // Chunked framing ends the body by itself, so an HTTP/1.1 response stays reusable, here even for
  // a 404.
  EXPECT_TRUE(chunked.head->keep_alive);
  // A four-digit status code is refused.
  EXPECT_FALSE(parse_http_response_head("HTTP/1.1 2000 OK\r\n\r\n", "GET").head);
}

// Each int is narrowed to a byte, so the cases below can mix numbers and characters.
std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  return std::vector<std::uint8_t>(list.begin(), list.end());
}

TEST(CorvelnSocks5Parser, ReadsGreetingsLoginsAndRequests) {
  // Version 5, two methods, then method codes 0 and 2, read as no authentication and
  // username/password; all four bytes are consumed. Two methods announced with only one present is
  // Incomplete, while a wrong version byte is an Error at once.
  auto g = parse_socks5_greeting(bytes({5, 2, 0, 2}));
  EXPECT_EQ(g.status, ParseStatus::Ok);
  EXPECT_TRUE(g.offers_no_auth);
  EXPECT_TRUE(g.offers_user_pass);
  EXPECT_EQ(g.consumed, 4u);
  EXPECT_EQ(parse_socks5_greeting(bytes({5, 2, 0})).status, ParseStatus::Incomplete);
  EXPECT_EQ(parse_socks5_greeting(bytes({4, 1, 0})).status, ParseStatus::Error);

  // Sub-negotiation version 1, then a length-prefixed user (1, "u") and password (2, "pw"). Length
  // 3 with only one byte after it is Incomplete.
  auto u = parse_socks5_user_pass(bytes({1, 1, 'u', 2, 'p', 'w'}));
  EXPECT_EQ(u.status, ParseStatus::Ok);
  EXPECT_EQ(u.user, "u");
  EXPECT_EQ(u.pass, "pw");
  EXPECT_EQ(parse_socks5_user_pass(bytes({1, 3, 'u'})).status, ParseStatus::Incomplete);

  struct Case {
    std::vector<std::uint8_t> data;
    ParseStatus status;
    std::string host;
    int port;
    int reply;
  };
  // The port is the last two bytes, high byte first: 0x1f,0x90 is 31*256+144 = 8080, 0,80 is 80
  // and 1,0 is 256. Address type 1 takes four bytes, 3 a length-prefixed name and 4 sixteen bytes,
  // printed as "::1". Command 2, address type 9, an empty name, a name with a newline and port 0
  // are refused, each with the listed reply. A version-4 header is Incomplete at four bytes and an
  // Error at five.
  const std::vector<Case> cases = {
      {bytes({5, 1, 0, 1, 127, 0, 0, 1, 0x1f, 0x90}), ParseStatus::Ok, "127.0.0.1", 8080, 0},
      {bytes({5, 1, 0, 3, 3, 'a', '.', 'b', 0, 80}), ParseStatus::Ok, "a.b", 80, 0},
      {bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}), ParseStatus::Ok,
       "::1", 256, 0},
      {bytes({5, 1, 0, 1, 127, 0}), ParseStatus::Incomplete, "", 0, 0},
      {bytes({5, 2, 0, 1, 127, 0, 0, 1, 0, 80}), ParseStatus::Error, "", 0, 7},
      {bytes({5, 1, 0, 9, 1, 2, 3}), ParseStatus::Error, "", 0, 8},
      {bytes({5, 1, 0, 3, 0, 0, 80}), ParseStatus::Error, "", 0, 1},
      {bytes({5, 1, 0, 3, 2, 'a', '\n', 0, 80}), ParseStatus::Error, "", 0, 4},
      {bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 0}), ParseStatus::Error, "", 0, 4},
      {bytes({4, 1, 0, 1}), ParseStatus::Incomplete, "", 0, 0},
      {bytes({4, 1, 0, 1, 0}), ParseStatus::Error, "", 0, 1},
  };
  // Failures print the case index, because the byte vectors cannot be streamed.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto r = parse_socks5_request(cases[i].data);
    EXPECT_EQ(r.status, cases[i].status) << "case " << i;
    // Host and port are compared only for Ok results, and error_reply only for errors.
    if (r.status == ParseStatus::Ok) {
      EXPECT_EQ(r.host, cases[i].host) << "case " << i;
      EXPECT_EQ(r.port, cases[i].port) << "case " << i;
    }
    if (r.status == ParseStatus::Error) {
      EXPECT_EQ(r.error_reply, cases[i].reply) << "case " << i;
    }
  }
}

TEST(CorvelnCredentials, CompareUserAndPasswordAndBasicHeaders) {
  ShareCredentials c("alice", "s3cret");
  // matches needs both user and password equal; a password one character short, or another user,
  // is refused.
  EXPECT_TRUE(c.matches("alice", "s3cret"));
  EXPECT_FALSE(c.matches("alice", "s3cre"));
  EXPECT_FALSE(c.matches("bob", "s3cret"));
  EXPECT_TRUE(c.matches_basic_header("Basic YWxpY2U6czNjcmV0"));  // alice:s3cret
  // The scheme word is matched ignoring case. The text after it must decode to exactly the same
  // pair, so a changed last character, another scheme or undecodable text is refused.
  EXPECT_TRUE(c.matches_basic_header("basic YWxpY2U6czNjcmV0"));
  EXPECT_FALSE(c.matches_basic_header("Basic YWxpY2U6czNjcmV1"));
  EXPECT_FALSE(c.matches_basic_header("Bearer YWxpY2U6czNjcmV0"));
  EXPECT_FALSE(c.matches_basic_header("Basic !!!!"));
  EXPECT_EQ(decode_base64("YQ==").value_or("?"), "a");
  EXPECT_EQ(decode_base64("YWI=").value_or("?"), "ab");
  // "YQ=" has a length that is not a multiple of four and is refused, not decoded as "a".
  EXPECT_FALSE(decode_base64("YQ="));
}

TEST(CorvelnStartToken, OpenSslSm4MatchesThePublishedTestVector) {
  // The standard's example: key and plaintext 0123456789abcdeffedcba9876543210.
  const unsigned char key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
  const unsigned char expected[16] = {0x68, 0x1e, 0xdf, 0x34, 0xd2, 0x06, 0x96, 0x5e,
                                      0x86, 0xb3, 0xe9, 0x4f, 0x53, 0x6e, 0x42, 0x46};
  // 32 bytes leave room for a second block, though only the first 16 are compared.
  unsigned char out[32] = {};
  int n = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // ECB takes no IV, hence the null.
  ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key, nullptr), 1);
  // With padding off, the 16-byte input is one full block that EncryptUpdate writes whole, so no
  // Final call is needed before comparing.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // The key bytes also serve as the plaintext.
  ASSERT_EQ(EVP_EncryptUpdate(ctx, out, &n, key, 16), 1);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 16),
            std::vector<unsigned char>(expected, expected + 16));
}

TEST(CorvelnStartToken, AcceptsAFreshTokenAndRefusesEveryBadOne) {
  // The key text is parsed once and reused by every verify call below.
  const auto key = parse_start_token_key(kTestTokenKey);
  const std::time_t now = std::time(nullptr);
  const std::string good = make_start_token("0000", kTestTokenKey, now);
  // 152 is 3 * 51 - 1: three characters per written byte, less one.
  EXPECT_EQ(good.size(), 152u);  // 19-byte plaintext: 51 bytes written
  // A token made now is accepted within a 300-second window and gives back both its user and the
  // time it was made.
  auto content = verify_start_token(good, key, "0000", now, 300);
  EXPECT_EQ(content.user_id, "0000");
  EXPECT_EQ(content.made_at, now);
  // 17 and 18 characters: the block boundary of the written length.
  for (const std::string& user :
       {std::string(17, 'a'), std::string(18, 'b'), std::string(112, 'c')}) {
    auto t = make_start_token(user, kTestTokenKey, now);
    // 17 characters give 3 * 64 - 1 = 191, 18 give 194 and 112 give 476.
    EXPECT_EQ(t.size(), 3 * (user.size() + 15 + 32) - 1);
    EXPECT_EQ(verify_start_token(t, key, user, now, 300).user_id, user);
  }
  std::string flipped = good;
  // The first character always changes, to 'b' or to 'a', so the token differs by exactly one
  // character.
  flipped[0] = flipped[0] == 'a' ? 'b' : 'a';
  // Each bad token is paired with a word its error must contain. The cases are: empty, unreadable,
  // three characters short, three characters long, one character changed, another key, 600 seconds
  // old against a 300-second window, an hour ahead, and a token for "1234" checked as "0000".
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", "missing"},
      {"zz", "malformed"},
      {good.substr(0, good.size() - 3), "not valid"},
      {good + ",00", "not valid"},
      {flipped, "not valid"},
      {make_start_token("0000", "ffeeddccbbaa99887766554433221100", now), "not valid"},
      {make_start_token("0000", kTestTokenKey, now - 600), "expired"},
      {make_start_token("0000", kTestTokenKey, now + 3600), "future"},
      {make_start_token("1234", kTestTokenKey, now), "another user"},
  };
  for (const auto& [token, why] : bad) {
    try {
      verify_start_token(token, key, "0000", now, 300);
      ADD_FAILURE() << "accepted a token that should be " << why;
    } catch (const StartTokenError& e) {
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
    }
  }
  // A key text this short is refused.
  EXPECT_THROW(parse_start_token_key("0011"), StartTokenError);
}

}  // namespace
