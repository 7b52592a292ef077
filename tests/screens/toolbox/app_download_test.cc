// The app download page's behaviour: the pairing text the companion app reads and its
// payload, the settings it reads, the download cards' actions, and QR codes of every size.
#include "lib/screens/toolbox/app_download/app_download.h"

#include <gtest/gtest.h>

#include "lib/core/clipboard.h"
#include "lib/core/deployment.h"
#include "lib/screens/toolbox/app_download/qr_code.h"
#include "lib/utils/aes256.h"
#include "lib/utils/server_core_manager.h"
#include "network/network_test_base.h"

namespace corvelo {
namespace {

// The passphrase the AppDownloadTest deployment carries; opened() decrypts with it, and
// PayloadOpensWithThePassphraseOnly checks that a different passphrase does not give back the
// text.
constexpr const char* kPassphrase = "0123456789abcdefghijklmnopqrstu";  // 31 characters

// Checks that the payload starts with the "Encrypt2:" marker, then Base64-decrypts the rest with
// kPassphrase. A payload without the marker fails the check, but it is still cut by the marker's
// length and decrypted.
std::string opened(const std::string& payload) {
  const std::string prefix = "Encrypt2:";
  // rfind from position 0 matches only at the start, so a result of 0 means the payload begins
  // with the marker.
  EXPECT_EQ(payload.rfind(prefix, 0), 0u) << payload;
  return AES256::decryptFromBase64(kPassphrase, payload.substr(prefix.size()));
}

// The pairing text joins the name, domain and platform with '#', then the servers, each as
// "first:second:443:corvelo_third" and separated by ';'. With no servers the text still ends in
// '#', as the first case shows.
TEST(PairingTextTest, KeepsTheCompanionAppsFormat) {
  struct Case {
    std::vector<PairingServer> servers;
    const char* text;
  };
  const Case cases[] = {
      {{}, "a@b.c#dom.example#Linux#"},
      {{{"Tokyo", "jp07", "11"}}, "a@b.c#dom.example#Linux#Tokyo:jp07:443:corvelo_11"},
      {{{"Tokyo", "jp07", "11"}, {"Seoul", "kr03", "12"}, {"Berlin", "de01", "13"}},
       "a@b.c#dom.example#Linux#Tokyo:jp07:443:corvelo_11;Seoul:kr03:443:corvelo_12;"
       "Berlin:de01:443:corvelo_13"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pairingText("a@b.c", "dom.example", "Linux", c.servers), c.text);
}

// One text is encrypted and opened again, encrypted twice, tried with another passphrase, and
// encrypted without a passphrase.
TEST(PairingTextTest, PayloadOpensWithThePassphraseOnly) {
  std::string text = "Test user#dom#Linux#Tokyo:jp07:443:corvelo_11";
  std::string payload = pairingPayload(text, kPassphrase);
  EXPECT_EQ(opened(payload), text);
  // Two calls with the same text and passphrase must give identical payloads, so pairingPayload
  // must not vary from call to call.
  EXPECT_EQ(pairingPayload(text, kPassphrase), payload) << "the same text gives the same code";
  // substr(9) skips the nine characters of "Encrypt2:".
  EXPECT_NE(AES256::decryptFromBase64("another passphrase of 31 chars!", payload.substr(9)), text);
  // An empty passphrase yields an empty payload, not an unencrypted one.
  EXPECT_EQ(pairingPayload(text, ""), "") << "no passphrase, no code";
}

TEST(QrCodeTest, EncodesWhatFitsAndRefusesWhatDoesNot) {
  std::optional<QrMatrix> small = encodeQrCode("https://example.com");
  ASSERT_TRUE(small);
  // A QR code's width is 17 + 4 × version: version 2 gives 25, and version 40 gives the 177
  // checked below.
  EXPECT_EQ(small->width, 25);  // version 2 at the lowest correction
  EXPECT_EQ(small->modules.size(), 25u * 25u);
  // The top-left module lies in the dark finder pattern, and (7,7) lies in the light separator
  // ring just outside it.
  EXPECT_TRUE(small->dark(0, 0)) << "the finder pattern's corner";
  EXPECT_FALSE(small->dark(7, 7)) << "the separator around it";
  // Version 40 at level L holds 2953 bytes; one more does not fit any QR code.
  std::optional<QrMatrix> largest = encodeQrCode(std::string(2953, 'x'));
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->width, 177);
  // One byte over the version-40 capacity and the empty string both yield no matrix, so callers
  // must handle nullopt.
  EXPECT_FALSE(encodeQrCode(std::string(2954, 'x')));
  EXPECT_FALSE(encodeQrCode(""));
}

class AppDownloadTest : public testing::NetworkTestBase {
 protected:
  // The deployment supplies the passphrase, the iOS store link and the two base URLs that the
  // default download and help links below are built on.
  AppDownloadTest()
      : deployment_(Deployment::fromJson({{"pairingPassphrase", kPassphrase},
                                          {"iosStoreUrl", "https://store.example/app"},
                                          {"downloadBaseUrl", "https://dl.example"},
                                          {"netConfigBaseUrl", "https://cfg.example"}})) {}

  // Each call builds a new page whose services write into the fixture's fields. A test that
  // changes settings therefore makes a second page to see them.
  std::unique_ptr<AppDownload> make() {
    AppDownload::Services services;
    // The lambda reads signedInName each time it is called, so the value set just before make() is
    // the one the page gets.
    services.signedInName = [this] { return signedInName; };
    services.logEvent = [this](const std::string& e) { events.push_back(e); };
    services.clipboard = &clipboard;
    // Every URL the page asks to open is recorded, and the call always reports success.
    services.openUrl = [this](std::string url) -> Task<bool> {
      openedUrls.push_back(url);
      co_return true;
    };
    services.notice = [this](const PageNotice& n) {
      notices.push_back(n.text);
      // Every notice the page posts must carry kNoticeDuration; a different duration fails the
      // test that triggered it.
      EXPECT_EQ(n.duration, AppDownload::kNoticeDuration);
    };
    return std::make_unique<AppDownload>(std::move(services));
  }

  ScopedDeployment deployment_;
  std::optional<std::string> signedInName;
  std::vector<std::string> events;
  MemoryClipboard clipboard;
  std::vector<std::string> openedUrls;
  std::vector<std::string> notices;
};

TEST_F(AppDownloadTest, ReadsItsSettingsWithTheirDefaults) {
  auto page = make();
  EXPECT_FALSE(page->state().loaded);
  // Before initializeApp runs, the iOS QR content is already the deployment's store link, but the
  // help URL is still empty.
  EXPECT_EQ(page->state().iosQrContent, "https://store.example/app");
  EXPECT_EQ(page->state().iosHelpUrl, "") << "blank until the settings are read";
  runUntilDone(page->initializeApp());
  const AppDownload::Links& links = page->state();
  EXPECT_TRUE(links.loaded);
  EXPECT_TRUE(links.useBackTxtLink);
  // Each default is derived from the deployment, for example downloadBaseUrl +
  // "/download/corvelo.apk" and netConfigBaseUrl + "/corvel/help/iosback.txt".
  const std::pair<const std::string*, const char*> defaults[] = {
      {&links.appName, "LumenoLinkr"},
      {&links.android, "https://dl.example/download/corvelo.apk"},
      {&links.windows, "https://dl.example/download/CorveloSetup.zip"},
      {&links.macos, "https://dl.example/download/Corvelo.dmg"},
      {&links.iosHelpUrl, "https://cfg.example/corvel/help/iosback.txt"},
      {&links.iosUsageUrl, "https://cfg.example/corvel/help/ioscn.html"}};
  for (const auto& [value, expected] : defaults) EXPECT_EQ(*value, expected);

  // These settings take effect only on a page created afterwards. An empty android_down_url is
  // kept as "" instead of falling back to the default, and defaultConfigBaseUrl replaces the
  // deployment's base in the help URL.
  setBool("useBackTxtLink", false);
  setString("iosAppName", "Pairly");
  setString("android_down_url", "");
  setString("ios_share_servers", "https://store.example/other");
  setString("defaultConfigBaseUrl", "https://base.example");
  auto again = make();
  runUntilDone(again->initializeApp());
  EXPECT_FALSE(again->state().useBackTxtLink);
  EXPECT_EQ(again->state().appName, "Pairly");
  EXPECT_EQ(again->state().android, "");
  EXPECT_EQ(again->state().iosQrContent, "https://store.example/other");
  EXPECT_EQ(again->state().iosHelpUrl, "https://base.example/corvel/help/iosback.txt");
}

// Three records are set, but the expected text names only Tokyo (id 1) and Seoul (id 3). Dallas,
// the record whose type field is 1 rather than 4, does not appear.
TEST_F(AppDownloadTest, PairingCodeCarriesTheSharedServers) {
  // "id,suf,num,nameen,namecn,group,notcp,flag,type,kcptun,shake,port"
  setString("corvelsrvlists",
            "1,jp,01,Tokyo,东京,0,0,0,4,0,0,443;2,us,02,Dallas,达拉斯,0,0,0,1,0,0,443;"
            "3,kr,03,Seoul,首尔,0,0,0,4,0,0,443");
  // usedDomain becomes the pairing text's second field.
  setString("usedDomain", "relay.example");
  struct Case {
    std::optional<std::string> signedIn;
    const char* who;
  };
  // With no signed-in name the text starts with "Test user"; otherwise it starts with the name.
  const Case cases[] = {{std::nullopt, "Test user"}, {std::string("a@b.c"), "a@b.c"}};
  for (const Case& c : cases) {
    signedInName = c.signedIn;
    auto page = make();
    runUntilDone(page->initializeApp());
    runUntilDone(page->generatePairingCode());
    // The expected hosts come from getServerSufix with each record's suf and num fields. Each
    // server's number is the record's id, which gives corvelo_1 and corvelo_3.
    std::string jp = runUntilDone(ServerCoreManager::getServerSufix("jp", "01"));
    std::string kr = runUntilDone(ServerCoreManager::getServerSufix("kr", "03"));
    EXPECT_EQ(opened(page->state().iosQrContent),
              std::string(c.who) + "#relay.example#Linux#Tokyo:" + jp +
                  ":443:corvelo_1;Seoul:" + kr + ":443:corvelo_3");
  }
}

TEST_F(AppDownloadTest, CardsCopyAndOpenOnlyWhatTheyCan) {
  auto page = make();
  // Copying an empty link posts link_unavailable and leaves the clipboard alone, so the clipboard
  // then holds the second link.
  page->copyDownUrl("");
  page->copyDownUrl("https://dl.example/a.apk");
  EXPECT_EQ(clipboard.text, "https://dl.example/a.apk");
  struct Case {
    const char* link;
    bool opens;
  };
  // Only http and https links can be opened; every other scheme, and the empty link, is refused.
  const Case cases[] = {{"https://dl.example/a.apk", true},
                        {"http://dl.example/b.zip", true},
                        {"", false},
                        {"file:///etc/passwd", false},
                        {"javascript:alert(1)", false},
                        {"corvelo://start", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(page->canOpen(c.link), c.opens) << c.link;
    runUntilDone(page->openDownUrl(c.link));
  }
  // openDownUrl calls openUrl only for links that canOpen accepts. Each accepted link adds an
  // opening_page notice, and each refused one adds link_unavailable, in the order the calls were
  // made.
  EXPECT_EQ(openedUrls,
            (std::vector<std::string>{"https://dl.example/a.apk", "http://dl.example/b.zip"}));
  const std::string k = "network_acceleration.app_download.download.";
  EXPECT_EQ(notices, (std::vector<std::string>{k + "link_unavailable", k + "link_copied",
                                               k + "opening_page", k + "opening_page",
                                               k + "link_unavailable", k + "link_unavailable",
                                               k + "link_unavailable", k + "link_unavailable"}));
}

TEST_F(AppDownloadTest, EveryBuildLogsItsFiveTabs) {
  auto page = make();
  // Each tabsBuilt call logs the five tab events in this fixed order, so two calls give ten
  // entries.
  page->tabsBuilt();
  page->tabsBuilt();
  const std::vector<std::string> five{"buildIOSTab", "buildAndroidTab", "buildMacTab",
                                      "buildWindowsTab", "buildOtherDevicesTab"};
  ASSERT_EQ(events.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 5), five);
  EXPECT_EQ(std::vector<std::string>(events.begin() + 5, events.end()), five);
}

}  // namespace
}  // namespace corvelo
