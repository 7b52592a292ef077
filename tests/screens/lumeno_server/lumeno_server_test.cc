/*
 * Tests the media server page's state against hooks that the fixture supplies in place of the
 * host. The hooks record each start's argument map, each stop, each status read, each notice and
 * each logged event. They answer according to the fields answer, refusal, serverRunning and
 * sharedPath, which a test may change between calls. Each test opens a page through open(), which
 * waits until loading has ended and a status read has happened. The test then drives the page and
 * checks what the hooks recorded, what the settings store holds and what the page reports.
 */
#include "lib/screens/lumeno_server/dlna_server_page_state.h"

#include <gtest/gtest.h>

#include "lib/controllers/translation_controller.h"
#include "lib/core/async/run_until_done.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/asset_bundle.h"
#include "lib/utils/common_util.h"
#include "utils/settings_test_base.h"
#include "corvelo_build_paths.h"

namespace corvelo {
namespace {

using namespace std::chrono_literals;
using embedding::EncodableMap;

std::string text(const EncodableMap& map, const char* key) {
  const auto* value = map.find(key);
  return value && value->getIf<std::string>() ? *value->getIf<std::string>() : "<none>";
}

// The page against a media server of the test's: it records the calls and answers as told.
class DlnaTest : public testing::SettingsTestBase {
 protected:
  // Points the machine id lookup at a file in the test folder holding 32 hex characters, so the
  // page never reads the host's own id while the fixture lives.
  DlnaTest() {
    dir.write("machine-id", "0123456789abcdef0123456789abcdef\n");
    CommonUtil::setMachineIdFileForTesting(dir / "machine-id");
  }
  // Puts the system path back so that later tests in the same process read the host's file again.
  ~DlnaTest() override { CommonUtil::setMachineIdFileForTesting("/etc/machine-id"); }

  // Passing std::nullopt stands for a desktop without a downloads folder; the first test uses it
  // so that a first opening has no folder to share.
  std::unique_ptr<DlnaServerPageState> open(std::optional<std::string> downloads = "/home/u/Downloads") {
    auto page = std::make_unique<DlnaServerPageState>(DlnaServerPageState::Hooks{
        .redraw = [] {},
        .notice =
            [this](const std::string& title, const std::string& message, int seconds) {
              // Kept as "title|message|seconds", the form the tests compare; errors show 0 seconds
              // and the save success shows 3.
              notices.push_back(title + "|" + message + "|" + std::to_string(seconds));
            },
        .start = [this](EncodableMap arguments) -> Task<ShareServerStart> {
          // serverRunning changes only on success, so the next status read reports the server up;
          // the reply is a copy of refusal with started overwritten, so a refusal's reasons reach
          // the page only when answer is false.
          starts.push_back(arguments);
          if (answer) serverRunning = true;
          ShareServerStart start = refusal;
          start.started = answer;
          co_return start;
        },
        .stop = [this]() -> Task<bool> {
          ++stops;
          if (answer) serverRunning = false;
          co_return answer;
        },
        .status = [this]() -> Task<EncodableMap> {
          // The page's running(), sharePath() and shareHost() follow these values; statusReads
          // lets a test prove that a failed call read no status.
          ++statusReads;
          co_return EncodableMap{{"success", serverRunning}, {"sharePath", sharedPath},
                                 {"shareHost", "192.168.1.20"}};
        },
        .downloadsFolder = [downloads] { return downloads; },
        .logEvent = [this](const std::string& name) { events.push_back(name); }});
    // setUp comes first, and the loop waits for both conditions, since loading can end before the
    // first status read has landed.
    page->setUp();
    runLoopUntil([&] { return !page->loading() && statusReads > 0; });
    // Runs a read of an unused key to completion, the same step FoldersAndChecks takes after
    // chooseFolder before it reads back the saved selection.
    runUntilDone(AppSetting::getUserStringConfig("x", ""));
    return page;
  }

  VirtualTime time;
  // What start and stop report; when false, both fail and leave serverRunning as it was.
  bool answer = true;
  ShareServerStart refusal;  // what the host says of a refused start
  bool serverRunning = false;
  // FoldersAndChecks sets this to "/" to make the page show the selected folder instead.
  std::string sharedPath = "/srv/media";
  int stops = 0, statusReads = 0;
  std::vector<EncodableMap> starts;
  std::vector<std::string> notices, events;
};

// With empty settings the page shares the downloads folder, selects it and saves both, and takes
// "MyUPnP" and port "8200" as defaults.
TEST_F(DlnaTest, FirstOpeningSharesTheDownloadsFolder) {
  auto page = open();
  EXPECT_EQ(page->sharedFolders(), std::vector<std::string>{"/home/u/Downloads"});
  EXPECT_EQ(page->selectedFolder(), "/home/u/Downloads");
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringListConfig({})), std::vector<std::string>{"/home/u/Downloads"});
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("server_selected_folder", "")), "/home/u/Downloads");
  EXPECT_TRUE(page->canStartOrStop());
  EXPECT_EQ(page->deviceName(), "MyUPnP");
  EXPECT_EQ(page->serverPort(), "8200");

  // Empties the saved list so the second page is a first opening again, this time with nothing to
  // share and so nothing to start.
  runUntilDone(AppSetting::setUserStringListConfig({}));
  auto none = open(std::nullopt);
  EXPECT_TRUE(none->sharedFolders().empty());
  EXPECT_FALSE(none->selectedFolder());
  EXPECT_FALSE(none->canStartOrStop());
}

TEST_F(DlnaTest, StartAndStopGoThroughTheServerAndReadItsStatus) {
  // With the language set to zh_CN, the start arguments carry languageIsCN as 1.
  runUntilDone(AppSetting::setUserStringConfig("app_language", "zh_CN"));
  auto page = open();
  runUntilDone(page->startOrStopDLNAServer());
  ASSERT_EQ(starts.size(), 1u);
  // The saved device name with " - Corvelo" appended; after the rename below, the name becomes
  // "Living room - Corvelo".
  EXPECT_EQ(text(starts[0], "deviceName"), "MyUPnP - Corvelo");
  EXPECT_EQ(text(starts[0], "sharePath"), "/home/u/Downloads");
  EXPECT_EQ(text(starts[0], "serverPort"), "8200");
  EXPECT_EQ(text(starts[0], "deviceId").size(), 32u);
  EXPECT_EQ(*starts[0].find("languageIsCN")->getIf<int32_t>(), 1);
  // Start set serverRunning, so the following status read makes running() true, and the share path
  // and host come from that status rather than from the selected folder.
  EXPECT_TRUE(page->running()) << "the status read 50 ms later shows it";
  EXPECT_EQ(page->sharePath(), "/srv/media");
  EXPECT_EQ(page->shareHost(), "192.168.1.20");

  // The port changed while it runs: the address keeps the port the server really uses.
  runUntilDone(page->saveAdvancedSettings("Living room", "9000"));
  EXPECT_EQ(page->serverPort(), "9000");
  // The saved port is 9000, but the running server was started on 8200, and that is the port its
  // address must keep.
  EXPECT_EQ(page->runningPort(), "8200");
  EXPECT_EQ(notices.back(), "lumeno_server.common.save_success|"
                            "lumeno_server.common.new_settings_will_take_effect_after_restarting|3");

  // Removing the last folder while it runs still lets the user stop it.
  page->removeSelectedFolder();
  // With no folder left, start and stop stays possible only while the server runs; once stopped,
  // nothing is selected, so it turns false.
  EXPECT_FALSE(page->selectedFolder());
  EXPECT_TRUE(page->canStartOrStop());
  runUntilDone(page->startOrStopDLNAServer());
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(page->running());
  EXPECT_FALSE(page->canStartOrStop());

  // Adding a folder gives the page a selection, so the failing start is really attempted.
  answer = false;
  page->addFolder("/home/u/Music");
  int reads = statusReads;
  runUntilDone(page->startOrStopDLNAServer());
  EXPECT_EQ(notices.back(), "lumeno_server.common.error|lumeno_server.common.cannot_start_stop_server|0");
  EXPECT_EQ(statusReads, reads) << "a failed call reads no status";
  EXPECT_EQ(text(starts.back(), "deviceName"), "Living room - Corvelo");
  // One event per call, failed or not: the start, the stop and the refused start.
  EXPECT_EQ(events, (std::vector<std::string>{"toggleDLNA", "toggleDLNA", "toggleDLNA"}));
}

// A start the host refused says what stood in the way, in the user's language: the missing
// daemon and where it was looked for, the port another program holds, the folder that is gone.
TEST_F(DlnaTest, ARefusedStartNamesWhatStoodInTheWay) {
  // Real German translations from the build's data folder, so each reason is compared as the user
  // reads it: the generic line, a newline, then the reason.
  AssetBundle::setRootForTesting(std::filesystem::path(CORVELO_BIN_DIR) / "data");
  auto translations = std::make_shared<TranslationController>([] { return "de_DE.UTF-8"; });
  AppTranslations::attach(translations);
  runUntilDone(translations->initTranslations());
  auto page = open();
  answer = false;
  const std::string folders = "/usr/local/bin, /usr/bin, /bin, /usr/sbin, /sbin";
  ShareServerStart missing, port, folder, unreadable;
  missing.missingProgram = "minidlnad";
  missing.searchedFolders = folders;
  port.reason = "portInUse";
  port.port = 8200;
  folder.reason = "folderMissing";
  folder.folder = "/srv/gone";
  unreadable.reason = "folderUnreadable";
  unreadable.folder = "/srv/locked";
  const std::pair<ShareServerStart, std::string> cases[] = {
      {missing, "Das Programm minidlnad wurde nicht gefunden in: " + folders + "."},
      {port,
       "Port 8200 wird bereits von einem anderen Programm verwendet. Wählen Sie in den "
       "erweiterten Einstellungen einen anderen Port."},
      {folder,
       "Der Ordner /srv/gone existiert nicht mehr. Wählen Sie einen anderen "
       "freigegebenen Ordner."},
      {unreadable,
       "Der Ordner /srv/locked kann nicht gelesen werden: Es fehlt die Berechtigung, ihn zu "
       "öffnen. Wählen Sie einen anderen freigegebenen Ordner oder erlauben Sie das Lesen."}};
  // answer stays false, so each start is refused with the case's refusal and the page must not
  // count the server as running.
  for (const auto& [refused, reason] : cases) {
    refusal = refused;
    runUntilDone(page->startOrStopDLNAServer());
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), tr("lumeno_server.common.error") + "|" +
                                  tr("lumeno_server.common.cannot_start_stop_server") + "\n" +
                                  reason + "|0");
    EXPECT_FALSE(page->running());
  }
  // Detaches the translations so later tests compare untranslated keys again.
  AppTranslations::attach(nullptr);
  AssetBundle::setRootForTesting({});
}

TEST_F(DlnaTest, FoldersAndChecks) {
  // sharePath falls back to the selected folder when the reported path is only "/".
  sharedPath = "/";  // too short to name a folder: the selected one is shown
  auto page = open();
  EXPECT_EQ(page->sharePath(), "/home/u/Downloads");
  page->addFolder("/home/u/Music");
  // A folder added twice is kept once; the folder added last becomes the selection.
  page->addFolder("/home/u/Music");
  EXPECT_EQ(page->sharedFolders().size(), 2u);
  EXPECT_EQ(page->selectedFolder(), "/home/u/Music");
  // A path holding a line break is refused with an error notice, and the list keeps its two
  // folders.
  page->addFolder("/home/u/evil\nmedia_dir=/");
  EXPECT_EQ(page->sharedFolders().size(), 2u);
  EXPECT_EQ(notices.back(), "lumeno_server.common.error|lumeno_server.common.folder_invalid|0");
  page->chooseFolder("/home/u/Downloads");
  runUntilDone(AppSetting::getUserStringConfig("x", ""));
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("server_selected_folder", "")), "/home/u/Downloads");
  // Removing the selected Downloads folder moves the selection to the remaining Music folder.
  page->removeSelectedFolder();
  EXPECT_EQ(page->selectedFolder(), "/home/u/Music");

  // An empty error means accepted: ports run from 1024 to 65535 inclusive, anything with a
  // non-digit is invalid, and an empty port is reported as required.
  struct Case {
    const char *port, *error;
  } ports[] = {{"1024", ""}, {"65535", ""}, {"8200", ""}, {"1023", "lumeno_server.common.server_port_invalid"},
               {"65536", "lumeno_server.common.server_port_invalid"}, {"80a", "lumeno_server.common.server_port_invalid"},
               {"", "lumeno_server.common.server_port_required"}};
  for (const auto& c : ports) EXPECT_EQ(DlnaServerPageState::serverPortError(c.port), c.error) << c.port;
  // Only an empty name counts as missing; a single space passes, and a line break makes the name
  // invalid.
  EXPECT_EQ(DlnaServerPageState::deviceNameError(""), "lumeno_server.common.service_name_required");
  EXPECT_EQ(DlnaServerPageState::deviceNameError(" "), "");
  EXPECT_EQ(DlnaServerPageState::deviceNameError("a\nb"), "lumeno_server.common.service_name_invalid");
}

}  // namespace
}  // namespace corvelo
