// The toolbox's lookups: the IP texts and verdicts against loopback geo-IP and proxy
// stand-ins, the DNS result text and the help document's address.
#include <gtest/gtest.h>

#include "fixtures/config_host_standin.h"
#include "fixtures/web_services_standin.h"
#include "lib/core/deployment.h"
#include "lib/screens/toolbox/dns_query/dns_query.h"
#include "lib/screens/toolbox/help_texts/help_texts.h"
#include "lib/screens/toolbox/ip_lookup/ip_lookup.h"
#include "network/network_test_base.h"

using nlohmann::json;

namespace corvelo {
namespace {

TEST(IpAddressTextTest, PlacesTheLocationByTheUsersLanguage) {
  struct Case {
    const char* answer;
    bool chinese;
    const char* text;
  };
  // The text is the ip, then " \n(" and city, region, country, in the reverse order for a Chinese
  // user. Taiwan, Hong Kong and Macao get " of China" in any field, but only with exact case. A
  // missing ip reads "Unknown", a missing region leaves an empty slot, and a non-string country
  // drops the location.
  const Case cases[] = {
      {R"({"ip":"1.2.3.4"})", false, "1.2.3.4"},
      {R"({"ip":"1.2.3.4","country":"US","region":"CA","city":"LA"})", false,
       "1.2.3.4 \n(LA, CA, US)"},
      {R"({"ip":"1.2.3.4","country":"US","region":"CA","city":"LA"})", true,
       "1.2.3.4 \n(US, CA, LA)"},
      {R"({"ip":"1.2.3.4","country":"Taiwan","region":"Taipei","city":"Taipei"})", false,
       "1.2.3.4 \n(Taipei, Taipei, Taiwan of China)"},
      {R"({"ip":"1.2.3.4","country":"Taiwan","region":"","city":"Taipei"})", true,
       "1.2.3.4 \n(Taiwan of China, , Taipei)"},
      {R"({"ip":"5.6.7.8","country":"Hong Kong","city":"Macao"})", false,
       "5.6.7.8 \n(Macao of China, , Hong Kong of China)"},
      {R"({"country":"DE","region":"BE","city":"Berlin"})", false, "Unknown \n(Berlin, BE, DE)"},
      {R"({"ip":"1.2.3.4","country":7,"city":"X"})", false, "1.2.3.4"},
      {R"({"ip":"1.2.3.4","country":"taiwan"})", false, "1.2.3.4 \n(, , taiwan)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ipAddressText(json::parse(c.answer), c.chinese), c.text) << c.answer;
  // A non-string ip throws instead of reading "Unknown".
  EXPECT_THROW(ipAddressText(json::parse(R"({"ip":42,"country":"US"})"), false),
               std::runtime_error);
}

TEST(DnsEntriesTextTest, ShowsTheEntriesOrUnknown) {
  using embedding::EncodableMap;
  // The dnsEntries text is returned as it is, even an empty one with success false. A missing
  // entry gives "Unknown", and a non-string entry throws.
  EXPECT_EQ(dnsEntriesText(EncodableMap{{"success", true}, {"dnsEntries", "1.1.1.1\n9.9.9.9"}}),
            "1.1.1.1\n9.9.9.9");
  EXPECT_EQ(dnsEntriesText(EncodableMap{{"success", false}, {"dnsEntries", ""}}), "");
  EXPECT_EQ(dnsEntriesText(EncodableMap{{"success", true}}), "Unknown");
  EXPECT_THROW(dnsEntriesText(EncodableMap{{"dnsEntries", int32_t{3}}}), std::runtime_error);
}

TEST(HelpTextsUrlTest, FollowsTheDeploymentNotTheSettings) {
  ScopedDeployment deployment(Deployment::fromJson({{"netConfigBaseUrl", "https://cfg.test"}}));
  // The URL is netConfigBaseUrl + "/corvel/help/qalinux_" + "en" or "cn" + ".txt", and the flag
  // picks the language.
  EXPECT_EQ(helpTextsUrl(false), "https://cfg.test/corvel/help/qalinux_en.txt");
  EXPECT_EQ(helpTextsUrl(true), "https://cfg.test/corvel/help/qalinux_cn.txt");
}

// The geo-IP service answers for the loopback address; the proxy stand-in answers the echo
// URL in proxy form, as the local proxy would after going out through a relay.
class IpLookupTest : public testing::NetworkTestBase {
 protected:
  IpLookupTest() {
    web.setLocation("127.0.0.1", {"Germany", "Berlin", "Berlin"});
    setString("getipurldefault", web.geoIpUrl());
    setString("getipurlsimple", web.ipEchoUrl());
    setInt("httpPort", proxy.port());
  }
  // The answer is keyed by the full echo URL, the form a request sent through an HTTP proxy
  // carries.
  void proxyAnswers(testing::ConfigHostAnswer answer) { proxy.answer(web.ipEchoUrl(), answer); }
  IpLookupResult lookUp(bool running) {
    // An uncancelled token, so each lookup runs to its end.
    return runUntilDone(IpLookup::lookUp(running, CancelToken()));
  }

  testing::WebServicesStandin web;
  testing::ConfigHostStandin proxy;
};

TEST_F(IpLookupTest, WithoutTheProxyOnlyTheDirectRouteIsAsked) {
  IpLookupResult result = lookUp(false);
  EXPECT_FALSE(result.failed()) << result.error;
  EXPECT_EQ(result.directText, "127.0.0.1 \n(Berlin, Berlin, Germany)");
  EXPECT_EQ(result.verdict(), IpLookupResult::Verdict::None);
  EXPECT_EQ(proxy.totalHits(), 0);
}

TEST_F(IpLookupTest, VerdictComparesTheWholeTexts) {
  struct Case {
    const char* proxyBody;
    bool globalMode;
    bool chinese;
    IpLookupResult::Verdict verdict;
  };
  using V = IpLookupResult::Verdict;
  // SameAddress needs the two route texts to be equal in full. Otherwise globalMode picks
  // GlobalMode or SmartMode, so the same ip without a location counts as a different address.
  const Case cases[] = {
      // The proxy's answer names the same place: traffic does not leave through the relay.
      {R"({"ip":"127.0.0.1","country":"Germany","region":"Berlin","city":"Berlin"})", true, false,
       V::SameAddress},
      // The same address without the location reads differently.
      {R"({"ip":"127.0.0.1"})", true, false, V::GlobalMode},
      {R"({"ip":"198.51.100.4"})", false, false, V::SmartMode},
      // Country first for a Chinese user, on both routes alike.
      {R"({"ip":"127.0.0.1","country":"Germany","region":"Berlin","city":"Berlin"})", false, true,
       V::SameAddress},
  };
  for (const Case& c : cases) {
    proxyAnswers({200, c.proxyBody});
    setBool("globalMode", c.globalMode);
    setString("app_language", c.chinese ? "zh_CN" : "en_US");
    IpLookupResult result = lookUp(true);
    ASSERT_FALSE(result.failed()) << result.error;
    EXPECT_EQ(result.verdict(), c.verdict) << c.proxyBody;
    EXPECT_EQ(result.directText, c.chinese ? "127.0.0.1 \n(Germany, Berlin, Berlin)"
                                           : "127.0.0.1 \n(Berlin, Berlin, Germany)");
  }
}

TEST_F(IpLookupTest, FailuresOfEitherRouteEndTheLookup) {
  struct Case {
    std::string directUrl;
    testing::ConfigHostAnswer proxyAnswer;
    std::string error;  // empty: the lookup succeeds
    std::string directText;
  };
  testing::ConfigHostStandin direct;
  direct.answer("/text", {200, "not json", "text/plain"});
  direct.answer("/array", {200, "[1,2]"});
  direct.answer("/created", {201, R"({"ip":"1.2.3.4"})"});
  direct.answer("/bad-ip", {200, R"({"ip":false})"});
  direct.answer("/missing", {404, "no"});
  // Non-JSON, an array or a status other than 200 from the direct route still succeeds, with
  // "Unknown" as its text. A non-string ip, a 404 or an unreachable host fails, and any bad proxy
  // answer fails with kProxyFailure.
  const Case cases[] = {
      {direct.baseUrl() + "/text", {200, R"({"ip":"9.9.9.9"})"}, "", "Unknown"},
      {direct.baseUrl() + "/array", {200, R"({"ip":"9.9.9.9"})"}, "", "Unknown"},
      {direct.baseUrl() + "/created", {200, R"({"ip":"9.9.9.9"})"}, "", "Unknown"},
      {direct.baseUrl() + "/bad-ip", {200, R"({"ip":"9.9.9.9"})"}, "not a text", ""},
      {direct.baseUrl() + "/missing", {200, R"({"ip":"9.9.9.9"})"}, "404", ""},
      // Nothing listens there: the user reads a sentence, the client's own text below it.
      {"http://127.0.0.1:1/geoip", {200, R"({"ip":"9.9.9.9"})"},
       "readable_errors.host_unreachable\n", ""},
      {web.geoIpUrl(), {503, "down"}, IpLookup::kProxyFailure, ""},
      {web.geoIpUrl(), {200, "[]"}, IpLookup::kProxyFailure, ""},
      {web.geoIpUrl(), {200, R"({"ip":1})"}, IpLookup::kProxyFailure, ""},
  };
  for (const Case& c : cases) {
    setString("getipurldefault", c.directUrl);
    proxyAnswers(c.proxyAnswer);
    IpLookupResult result = lookUp(true);
    // proxyRunning reflects the argument even when the lookup fails.
    EXPECT_TRUE(result.proxyRunning);
    if (c.error.empty()) {
      EXPECT_FALSE(result.failed()) << c.directUrl << ": " << result.error;
      EXPECT_EQ(result.directText, c.directText) << c.directUrl;
    } else {
      EXPECT_NE(result.error.find(c.error), std::string::npos)
          << c.directUrl << ": " << result.error;
      // A failed lookup has no verdict.
      EXPECT_EQ(result.verdict(), IpLookupResult::Verdict::None);
    }
  }
}

TEST_F(IpLookupTest, AProxyThatDoesNotListenFailsTheLookup) {
  // Nothing listens on port 1, so the proxy route fails with exactly kProxyFailure, while the
  // direct text is still filled in.
  setInt("httpPort", 1);
  IpLookupResult result = lookUp(true);
  EXPECT_EQ(result.error, IpLookup::kProxyFailure);
  EXPECT_EQ(result.directText, "127.0.0.1 \n(Berlin, Berlin, Germany)");
}

TEST_F(IpLookupTest, ACancelledLookupEndsWithAnError) {
  CancelToken cancel;
  // A token cancelled before the lookup starts makes it fail without a single request to the
  // geo-IP service.
  cancel.cancel();
  IpLookupResult result = runUntilDone(IpLookup::lookUp(true, cancel));
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(web.hits("/geoip"), 0);
}

}  // namespace
}  // namespace corvelo
