/*
 * Tests the accelerator settings page: its static validate check over a table of port and
 * credential cases, loading the stored values and the machine's interface addresses, and saving
 * them. The fixture installs a fake proxy control clocked by the virtual time, a memory secret
 * store as the default store, and a fake interface lister. open() builds a fresh page and runs
 * loadSettings to its end, so a test seeds stored settings or interfaces before calling it.
 * Notices the page raises are collected in order, so tests compare the whole list.
 */
#include "lib/screens/accelerator_settings/accelerator_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fake_proxy_control.h"
#include "lib/core/secret_store.h"
#include "lib/utils/network_devices.h"
#include "acceleration_test_base.h"

using namespace std::chrono_literals;
using embedding::EncodableMap;

namespace corvelo {
namespace {

using Values = AcceleratorSettings::Values;

class AcceleratorSettingsTest : public testing::AccelerationTestBase {
 protected:
  AcceleratorSettingsTest() {
    // The fake stamps each call with the fixture's virtual time, so its records line up with
    // runFor.
    proxy = std::make_shared<testing::FakeProxyControl>([this] { return time.elapsed(); });
    setDefaultSecretStore(secrets);
    // One LAN address and one bridge address by default; tests that need others call interfaces()
    // again before open().
    interfaces({{"eth0", "192.168.1.20"}, {"docker0", "172.17.0.1"}});
  }
  ~AcceleratorSettingsTest() override {
    // The store and the lister are process-wide, so they are cleared here or the next test's
    // fixture would inherit them.
    setDefaultSecretStore(nullptr);
    NetworkDeviceService::setListerForTesting({});
  }
  void interfaces(std::vector<InterfaceAddress> list) {
    NetworkDeviceService::setListerForTesting([list](bool ipv4Only) {
      std::vector<InterfaceAddress> shown;
      for (const auto& a : list)
        if (!ipv4Only || a.address.find(':') == std::string::npos) shown.push_back(a);
      return shown;
    });
  }
  AcceleratorSettings& open() {
    // Any earlier page is replaced, so a second open() in one test reads back what the first page
    // saved; no event callback is given.
    page = std::make_unique<AcceleratorSettings>(PageServices{proxy, {}});
    // Set before loadSettings so notices raised while loading are caught too.
    page->onNotice = [this](const PageNotice& n) { notices.push_back(n); };
    runUntilDone(page->loadSettings());
    return *page;
  }
  // The tests' translations give the key itself, so an error notice's text is this full key.
  static std::string error(const char* key) {
    return std::string("network_acceleration.accelerator_settings.error.") + key;
  }

  std::shared_ptr<testing::FakeProxyControl> proxy;
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::unique_ptr<AcceleratorSettings> page;
  std::vector<PageNotice> notices;
};

TEST_F(AcceleratorSettingsTest, Validation) {
  struct Case {
    const char* name;
    Values values;
    std::optional<std::string> error;
  };
  // Each case starts from values that pass and changes only what it tests.
  auto with = [](auto change) {
    // Field order as the tests use it: http port, socks port, share port, user, password, sharing
    // enabled, auth required, use PAC.
    Values v{"2022", "1088", "8088", "user", "pass", false, false, true};
    change(v);
    return v;
  };
  // Ports 1024 to 65535 pass; an empty or non-numeric field falls back to its default, while "-5"
  // and digits past any integer range are range errors. Credentials and the share port are only
  // checked while sharing is on, and credentials only when auth is on too.
  std::vector<Case> cases{
      {"defaults", with([](Values&) {}), std::nullopt},
      {"empty fields take the defaults", with([](Values& v) { v.httpPort = v.socksPort = ""; }),
       std::nullopt},
      {"bounds", with([](Values& v) { v.httpPort = "1024", v.socksPort = "65535"; }), std::nullopt},
      {"http 1023", with([](Values& v) { v.httpPort = "1023"; }), error("http_port_range")},
      {"http 65536", with([](Values& v) { v.httpPort = "65536"; }), error("http_port_range")},
      {"http huge", with([](Values& v) { v.httpPort = "99999999999999999999999"; }),
       error("http_port_range")},
      {"http negative", with([](Values& v) { v.httpPort = "-5"; }), error("http_port_range")},
      {"http not a number is the default", with([](Values& v) { v.httpPort = "12ab"; }),
       std::nullopt},
      {"socks 65536", with([](Values& v) { v.socksPort = "65536"; }), error("socks_port_range")},
      {"share range first", with([](Values& v) {
         // Comma operators: all three assignments apply. The case has two faults, share port 80
         // and socks equal to http, and expects the share range error, so that check comes first.
         v.sharingEnabled = true, v.sharePort = "80", v.socksPort = "2022";
       }),
       error("share_port_range")},
      {"share port unchecked while not sharing", with([](Values& v) { v.sharePort = "80"; }),
       std::nullopt},
      {"http equals socks", with([](Values& v) { v.socksPort = "2022"; }), error("http_socks_same")},
      {"http equals share, not sharing", with([](Values& v) { v.sharePort = "2022"; }),
       std::nullopt},
      {"http equals share", with([](Values& v) { v.sharingEnabled = true, v.sharePort = "2022"; }),
       error("http_share_same")},
      {"socks equals share", with([](Values& v) { v.sharingEnabled = true, v.sharePort = "1088"; }),
       error("socks_share_same")},
      {"short user", with([](Values& v) {
         // "  ab  " trims to two characters, which is refused.
         v.sharingEnabled = v.authRequired = true, v.shareUser = "  ab  ";
       }),
       error("username_length")},
      {"short user without sharing", with([](Values& v) { v.authRequired = true, v.shareUser = "a"; }),
       std::nullopt},
      {"short password", with([](Values& v) {
         // " pw " trims to two characters, which is refused.
         v.sharingEnabled = v.authRequired = true, v.sharePassword = " pw ";
       }),
       error("password_length")},
      {"three-character password", with([](Values& v) {
         // " pwd " trims to three characters and passes, so three is the shortest password
         // accepted.
         v.sharingEnabled = v.authRequired = true, v.sharePassword = " pwd ";
       }),
       std::nullopt},
  };
  // validate gives nullopt for valid values, otherwise the error key; the streamed name tells
  // which case failed.
  for (const Case& c : cases) EXPECT_EQ(AcceleratorSettings::validate(c.values), c.error) << c.name;
}

TEST_F(AcceleratorSettingsTest, LoadsDefaultsAndTheMachinesAddresses) {
  open();
  EXPECT_EQ(page->values.httpPort, "2022");
  EXPECT_EQ(page->values.socksPort, "1088");
  EXPECT_EQ(page->values.sharePort, "8088");
  EXPECT_EQ(page->values.shareUser, "");
  EXPECT_EQ(page->values.sharePassword, "");
  EXPECT_FALSE(page->values.sharingEnabled);
  EXPECT_TRUE(page->values.usePac);
  EXPECT_FALSE(page->publicAddress());
  EXPECT_EQ(page->localAddresses(), (std::vector<std::string>{"192.168.1.20", "172.17.0.1"}));
  EXPECT_EQ(page->selectedShareAddress(), "192.168.1.20")
      << "sharing off proposes 127.0.0.1, which is not listed: the first address";
}

// A stored share host that matches a listed address is the one selected.
TEST_F(AcceleratorSettingsTest, StoredShareHostIsPreselected) {
  interfaces({{"eth0", "192.168.1.20"}, {"wlan0", "10.0.0.7"}});
  setBool("enableSharing", true);
  setString("shareHost", "10.0.0.7");
  open();
  EXPECT_TRUE(page->values.sharingEnabled);
  EXPECT_EQ(page->selectedShareAddress(), "10.0.0.7");
}

// With no interfaces, loopback is the only address offered and the selected one.
TEST_F(AcceleratorSettingsTest, NoAddressesOffersLoopback) {
  interfaces({});
  open();
  EXPECT_EQ(page->localAddresses(), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(page->selectedShareAddress(), "127.0.0.1");
}

// A public address makes the page open with sharing and auth off, though both were stored as on.
TEST_F(AcceleratorSettingsTest, PublicAddressOpensWithSharingOff) {
  interfaces({{"enp3s0", "100.64.0.1"}});
  setBool("enableSharing", true);
  setBool("requireAuth", true);
  open();
  EXPECT_TRUE(page->publicAddress());
  EXPECT_FALSE(page->values.sharingEnabled);
  EXPECT_FALSE(page->values.authRequired);
}

TEST_F(AcceleratorSettingsTest, SaveStoresEverythingAndRestartsARunningProxy) {
  open();
  // The padding checks trimming: " 3128 " is stored as 3128, "  alice " as "alice", and " s3cret "
  // as "s3cret".
  page->values = Values{" 3128 ", "1081", "9000", "  alice ", " s3cret ", true, true, false};
  page->selectShareAddress("172.17.0.1");
  EXPECT_TRUE(runUntilDone(page->saveSettings()));
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("httpPort", 0)), 3128);
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("socksPort", 0)), 1081);
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("sharePort", 0)), 9000);
  EXPECT_EQ(getString("shareHost"), "172.17.0.1");
  EXPECT_EQ(getString("shareUser"), "alice");
  EXPECT_TRUE(runUntilDone(AppSetting::getUserBoolConfig("enableSharing", false)));
  EXPECT_TRUE(runUntilDone(AppSetting::getUserBoolConfig("requireAuth", false)));
  EXPECT_FALSE(runUntilDone(AppSetting::getUserBoolConfig("usePac", true)));
  EXPECT_EQ(secrets->secret("sharePass"), "s3cret");
  // The password goes only to the secret store under "sharePass", never to the settings file.
  EXPECT_FALSE(exists("sharePass")) << "never in the settings file";
  // A save asks the proxy to restart through checkToReconnect, its only proxy call.
  EXPECT_EQ(proxy->methods(), std::vector<std::string>{"checkToReconnect"});
  EXPECT_EQ(notices,
            std::vector<PageNotice>{{"network_acceleration.accelerator_settings.settings_saved"}});
  // The page reads it back from the secret store.
  open();
  EXPECT_EQ(page->values.sharePassword, "s3cret");
}

// With sharing off the share fields are not validated: "x" is stored as the default 8088, " a " is
// stored trimmed, and an empty http port is stored as 2022.
TEST_F(AcceleratorSettingsTest, FieldsNotValidatedAreStoredAllTheSame) {
  open();
  page->values.sharePort = "x";
  page->values.shareUser = " a ";
  EXPECT_TRUE(runUntilDone(page->saveSettings()));
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("sharePort", 0)), 8088);
  EXPECT_EQ(getString("shareUser"), "a");
  page->values.httpPort = "";
  EXPECT_TRUE(runUntilDone(page->saveSettings()));
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("httpPort", 0)), 2022);
}

TEST_F(AcceleratorSettingsTest, AFailedCheckStoresNothing) {
  open();
  // Port 80 is below 1024, so the save returns false, stores nothing, skips the proxy and shows
  // the range error for 2 s.
  page->values.httpPort = "80";
  EXPECT_FALSE(runUntilDone(page->saveSettings()));
  EXPECT_FALSE(exists("httpPort"));
  EXPECT_TRUE(proxy->calls.empty());
  EXPECT_EQ(notices, (std::vector<PageNotice>{
                         {error("http_port_range"), 2s, PageNotice::Kind::Error}}));
}

TEST_F(AcceleratorSettingsTest, PlainPasswordOfAnEarlierVersionMovesIntoTheSecretStore) {
  // A password left in the settings file is read on load, moved into the secret store and removed
  // from the file.
  setString("sharePass", "oldpass");
  open();
  EXPECT_EQ(page->values.sharePassword, "oldpass");
  EXPECT_EQ(secrets->secret("sharePass"), "oldpass");
  EXPECT_FALSE(exists("sharePass"));
}

TEST_F(AcceleratorSettingsTest, WithoutASecretStoreThePasswordIsNotWrittenInPlainText) {
  setString("sharePass", "oldpass");
  // With the store unavailable, the old password stays in the file and the new one is never
  // written there; the save still returns true and still restarts the proxy, but its one notice is
  // the password_not_stored error instead of "saved".
  secrets->setAvailable(false);
  open();
  EXPECT_EQ(page->values.sharePassword, "oldpass");
  EXPECT_EQ(getString("sharePass"), "oldpass") << "kept where it was: nothing lost";
  page->values.sharePassword = "newpass";
  EXPECT_TRUE(runUntilDone(page->saveSettings()));
  EXPECT_EQ(getString("sharePass"), "oldpass") << "the new one never lands in the file";
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, PageNotice::Kind::Error);
  EXPECT_EQ(notices[0].text, error("password_not_stored"));
  EXPECT_EQ(proxy->count("checkToReconnect"), 1u);
}

// A proxy that cannot start again with the saved settings (a taken port) is the page's word,
// not "saved".
TEST_F(AcceleratorSettingsTest, ARestartThatFailsIsToldInsteadOfSaved) {
  // The settings are stored in every case, so the save returns true; only the notice changes to
  // the restart's failure, shown for 8 s. Mapping: reason portInUse gives port_in_use, an error
  // text gives start_failed_because, a bare success false gives start_failed, and a thrown error
  // gives start_failed_because.
  open();
  struct Case {
    std::optional<EncodableMap> answer;
    std::optional<std::string> throws;
    std::string text;
  } cases[] = {
      {EncodableMap{{"success", false}, {"reason", "portInUse"}, {"port", int32_t{2022}}},
       std::nullopt, "proxystatus.port_in_use"},
      {EncodableMap{{"success", false}, {"error", "Failed to set system proxy"}}, std::nullopt,
       "proxystatus.start_failed_because"},
      {EncodableMap{{"success", false}}, std::nullopt, "proxystatus.start_failed"},
      {std::nullopt, std::string("no handler"), "proxystatus.start_failed_because"},
  };
  for (const auto& c : cases) {
    notices.clear();
    proxy->reconnectAnswer = c.answer;
    proxy->reconnectThrows = c.throws;
    EXPECT_TRUE(runUntilDone(page->saveSettings()));
    EXPECT_EQ(notices, (std::vector<PageNotice>{{c.text, 8s, PageNotice::Kind::Error}})) << c.text;
  }
  // Nothing ran to restart: saved it is.
  notices.clear();
  // With neither an answer nor a throw, the fake reports no proxy to restart, and the page says
  // "saved".
  proxy->reconnectAnswer = std::nullopt;
  proxy->reconnectThrows = std::nullopt;
  EXPECT_TRUE(runUntilDone(page->saveSettings()));
  EXPECT_EQ(notices,
            std::vector<PageNotice>{{"network_acceleration.accelerator_settings.settings_saved"}});
}

}  // namespace
}  // namespace corvelo
