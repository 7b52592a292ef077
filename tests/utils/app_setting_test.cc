/*
 * Tests AppSetting's typed readers and writers over the settings store that SettingsTestBase
 * provides. The cases cover conversions between stored kinds, defaults for absent keys, and values
 * read back after restart(). They also cover how the store copes with a corrupt, wrong-kind,
 * unreadable or full-disk file, and the notices it leaves through start_notices, which these tests
 * reset before and after use so counts stay exact. Most calls run a Task to its result with
 * runUntilDone. The retry cases step VirtualTime past SettingsStore::kRetryInterval and then flush
 * the shared store, so a retried save has run before the file is checked.
 */
#include "lib/utils/app_setting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "lib/core/async/run_until_done.h"
#include "lib/core/start_notices.h"
#include "lib/utils/aes256.h"
#include "lib/utils/common_util.h"
#include "fixtures/small_disk.h"
#include "settings_test_base.h"

using namespace std::chrono_literals;

namespace corvelo {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

class AppSettingTest : public testing::SettingsTestBase {
 protected:
  // Writes a raw SettingValue through the store itself, not through AppSetting's setters, so a
  // case can plant a real, a list or a string that looks like a number.
  void put(const std::string& key, SettingValue value) {
    EXPECT_TRUE(runUntilDone(store()->set(key, std::move(value))));
  }
};

TEST_F(AppSettingTest, ReadersConvertWhatIsStored) {
  struct Case {
    SettingValue stored;
    int64_t asInt;  // with default -99
    bool asBool;    // with default false, then checked against default true
    // Empty means the bool reader falls back to whichever default it is given; set means both
    // reads must give this value.
    std::optional<bool> boolFixed;
    std::string asText;
  } cases[] = {
      {std::string("42"), 42, false, false, "42"},
      {std::string(" 42 "), 42, false, false, " 42 "},
      {std::string("0x1F"), 31, false, false, "0x1F"},
      {std::string("4.2"), -99, false, false, "4.2"},
      {std::string("TRUE"), -99, true, true, "TRUE"},
      {std::string("1"), 1, false, false, "1"},
      {4.9, 4, false, std::nullopt, "4.9"},
      {3.0, 3, false, std::nullopt, "3.0"},
      {true, -99, true, true, "true"},
      {false, -99, false, false, "false"},
      {int64_t{0}, 0, false, false, "0"},
      {int64_t{7}, 7, true, true, "7"},
      {StringList{"a", "b"}, -99, false, std::nullopt, "[a, b]"},
  };
  // The same key "k" is overwritten by each case, so every case reads only the value it just put
  // there.
  for (const auto& c : cases) {
    put("k", c.stored);
    SCOPED_TRACE(c.asText);
    // Trace: "0x1F" gives 31 and " 42 " gives 42, while the string "4.2" gives the default -99.
    // The real 4.9 is cut to 4, and true, false and the list give -99.
    EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("k", -99)), c.asInt);
    EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("k", "dflt")), c.asText);
    bool withFalse = runUntilDone(AppSetting::getUserBoolConfig("k", false));
    bool withTrue = runUntilDone(AppSetting::getUserBoolConfig("k", true));
    // Reading once with default false and once with default true tells a fixed answer apart from a
    // fallback. The string "1" reads false both times, while "TRUE" and the integer 7 read true.
    if (c.boolFixed) {
      EXPECT_EQ(withFalse, *c.boolFixed);
      EXPECT_EQ(withTrue, *c.boolFixed);
    } else {  // a real or a list gives the default
      EXPECT_FALSE(withFalse);
      EXPECT_TRUE(withTrue);
    }
  }
}

TEST_F(AppSettingTest, AbsentKeysGiveDefaults) {
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("none", "d")), "d");
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("none", -1)), -1);
  EXPECT_TRUE(runUntilDone(AppSetting::getUserBoolConfig("none", true)));
  EXPECT_FALSE(runUntilDone(AppSetting::isConfigExist("none")));
  // The list reader called with only a default reads a fixed key, the one that
  // ListUnderTheListKeyOfAnotherTypeGivesTheDefault writes as "server_share_folders".
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringListConfig({"x"})), StringList{"x"});
  EXPECT_EQ(runUntilDone(AppSetting::getUserEncStringConfig("none", "d")), "d");
}

TEST_F(AppSettingTest, WritesReplaceTheTypeAndAreSeenAtOnce) {
  // Reads issued right after writes that nobody waited for see the new values.
  auto scenario = []() -> Task<std::vector<std::string>> {
    // Each write is only spawned, never awaited, and each read is issued right after it. So the
    // reads must see writes still in flight, and each new kind replaces the old one under the same
    // key.
    spawn(AppSetting::setUserIntConfig("k", 5));
    std::vector<std::string> seen;
    seen.push_back(co_await AppSetting::getUserStringConfig("k", ""));
    spawn(AppSetting::setUserBoolConfig("k", true));
    seen.push_back(co_await AppSetting::getUserStringConfig("k", ""));
    spawn(AppSetting::setUserStringConfig("k", "x"));
    seen.push_back(co_await AppSetting::getUserStringConfig("k", ""));
    bool exists = co_await AppSetting::isConfigExist("k");
    seen.push_back(exists ? "exists" : "absent");
    co_return seen;
  };
  EXPECT_EQ(runUntilDone(scenario()), (std::vector<std::string>{"5", "true", "x", "exists"}));
}

TEST_F(AppSettingTest, ValuesKeepTheirTypesAcrossARestart) {
  EXPECT_TRUE(runUntilDone(AppSetting::setUserIntConfig("int", 3)));
  put("real", 3.0);
  put("small", 0.1);
  EXPECT_TRUE(runUntilDone(AppSetting::setUserBoolConfig("flag", true)));
  EXPECT_TRUE(runUntilDone(AppSetting::setUserStringConfig("text", "3")));
  EXPECT_TRUE(runUntilDone(AppSetting::setUserStringListConfig({"/srv/a", "/srv/b"})));
  restart();
  // The integer 3, the real 3.0 and the string "3" stay three distinct kinds in the store. When
  // read as text, the real keeps its ".0" and the integer does not.
  EXPECT_EQ(*store()->find("int"), SettingValue(int64_t{3}));
  EXPECT_EQ(*store()->find("real"), SettingValue(3.0));
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("real", "")), "3.0");
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("small", "")), "0.1");
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("int", "")), "3");
  EXPECT_EQ(*store()->find("text"), SettingValue(std::string("3")));
  EXPECT_TRUE(runUntilDone(AppSetting::getUserBoolConfig("flag", false)));
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringListConfig({})),
            (StringList{"/srv/a", "/srv/b"}));
}

TEST_F(AppSettingTest, RemovedKeysAreGoneAcrossARestart) {
  EXPECT_TRUE(runUntilDone(AppSetting::setUserStringConfig("gone", "x")));
  EXPECT_TRUE(runUntilDone(AppSetting::setUserStringConfig("kept", "y")));
  EXPECT_TRUE(runUntilDone(AppSetting::removeUserConfig("gone")));
  EXPECT_FALSE(runUntilDone(AppSetting::isConfigExist("gone")));
  // Removing a key that was never set still answers true.
  EXPECT_TRUE(runUntilDone(AppSetting::removeUserConfig("never")));
  restart();
  EXPECT_EQ(store()->find("gone"), nullptr);
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("kept", "")), "y");
}

TEST_F(AppSettingTest, ListUnderTheListKeyOfAnotherTypeGivesTheDefault) {
  // A string under the list key does not become a one-item list; the list reader gives its default
  // instead.
  EXPECT_TRUE(runUntilDone(AppSetting::setUserStringConfig("server_share_folders", "/x")));
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringListConfig({"dflt"})), StringList{"dflt"});
  EXPECT_TRUE(runUntilDone(AppSetting::setUserStringListConfig("other", {"1", "2"})));
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringListConfig("other", {})), (StringList{"1", "2"}));
}

TEST_F(AppSettingTest, CorruptFileStartsEmptyWithOneLineAndIsRewritten) {
  // The JSON stops in the middle of a literal, so the file cannot be parsed.
  dir.write("settings.json", "{\"dark_mode\": tru");
  SettingsStore::useFileForTesting(settingsFile());
  CaptureStderr();
  // Two first calls at once share one opening: one line only.
  auto a = AppSetting::getUserBoolConfig("dark_mode", false);
  auto b = AppSetting::getUserStringConfig("dark_mode", "none");
  bool first = runUntilDone(std::move(a));
  std::string second = runUntilDone(std::move(b));
  std::string err = GetCapturedStderr();
  EXPECT_FALSE(first);
  EXPECT_EQ(second, "none");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("set aside"), std::string::npos) << err;
  // A write after the reset must produce a file that reads soundly after restart().
  EXPECT_TRUE(runUntilDone(AppSetting::setUserBoolConfig("dark_mode", true)));
  restart();
  EXPECT_TRUE(runUntilDone(AppSetting::getUserBoolConfig("dark_mode", false)));
}

// Entries of a kind the store does not hold go back to their defaults; the user is told which,
// and where the original file is kept, while the other settings stay as they were.
TEST_F(AppSettingTest, EntriesOfTheWrongKindAreNamedInANoticeAndTheOthersStay) {
  start_notices::resetForTesting();
  // An object, a list of numbers and null are kinds the store does not hold, so those entries are
  // dropped while the bool under "dark_mode" stays.
  const std::string text =
      "{\"dark_mode\": true, \"proxy_port\": {\"value\": 1}, \"hosts\": [1, 2], \"app_language\": "
      "null}";
  dir.write("settings.json", text);
  SettingsStore::useFileForTesting(settingsFile());
  CaptureStderr();
  EXPECT_TRUE(runUntilDone(AppSetting::getUserBoolConfig("dark_mode", false)));
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("app_language", "en_US")), "en_US");
  GetCapturedStderr();
  auto notices = start_notices::kept();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].key, "start_notices.settings_entries_dropped");
  // The dropped keys appear in the file as proxy_port, hosts, app_language, but the notice lists
  // them sorted.
  EXPECT_EQ(notices[0].params.at("keys"), "app_language, hosts, proxy_port");
  const std::filesystem::path copy = notices[0].params.at("file");
  // The copy named in the notice lies in the same folder and holds the original text byte for
  // byte.
  EXPECT_EQ(dir.read(copy.filename().string()), text) << "the original, kept whole";
  start_notices::resetForTesting();
}

// The user is told once that the settings were reset, with the name the old file has now.
TEST_F(AppSettingTest, ATruncatedFileLeavesOneNoticeNamingTheFileSetAside) {
  start_notices::resetForTesting();
  const std::string truncated = "{\"dark_mode\": true, \"app_language\": \"de_";
  dir.write("settings.json", truncated);
  SettingsStore::useFileForTesting(settingsFile());
  CaptureStderr();
  auto a = AppSetting::getUserBoolConfig("dark_mode", false);
  auto b = AppSetting::getUserStringConfig("app_language", "en_US");
  EXPECT_FALSE(runUntilDone(std::move(a)));
  EXPECT_EQ(runUntilDone(std::move(b)), "en_US");
  GetCapturedStderr();
  auto notices = start_notices::kept();
  ASSERT_EQ(notices.size(), 1u) << "two first calls, one opening, one notice";
  EXPECT_EQ(notices[0].key, "start_notices.settings_reset");
  const std::filesystem::path aside = notices[0].params.at("file");
  // The file set aside lies beside the settings file, under a different name.
  EXPECT_EQ(aside.parent_path(), dir.path());
  EXPECT_NE(aside.filename(), "settings.json");
  EXPECT_EQ(dir.read(aside.filename().string()), truncated) << "the old file, kept whole";
  // The app goes on: a write after the reset lands in a new file, which reads back soundly.
  EXPECT_TRUE(runUntilDone(AppSetting::setUserBoolConfig("dark_mode", true)));
  restart();
  EXPECT_TRUE(runUntilDone(AppSetting::getUserBoolConfig("dark_mode", false)));
  // The sound file written after the reset must add no second notice.
  EXPECT_EQ(start_notices::kept().size(), 1u) << "a sound file adds no notice";
  start_notices::resetForTesting();
}

// A settings file that cannot be read (something other than a file at its name, or a mode
// that keeps the user out) is said once, and never written over: the session starts from the
// defaults and keeps its changes, and once the file reads again they are saved into it.
TEST_F(AppSettingTest, AFileThatCannotBeReadIsToldKeptAndItsChangesSavedOnceItReads) {
  VirtualTime time;
  struct Case {
    const char* name;
    std::function<void()> plant, mend;
  } cases[] = {
      {"a folder", [&] { std::filesystem::create_directories(settingsFile()); },
       [&] { std::filesystem::remove(settingsFile()); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(settingsFile().c_str(), 0600), 0); },
       [&] { std::filesystem::remove(settingsFile()); }},
      {"mode 000",
       [&] {
         dir.write("settings.json", "{\"k\": 4}");
         std::filesystem::permissions(settingsFile(), std::filesystem::perms::none);
       },
       [&] { std::filesystem::permissions(settingsFile(), std::filesystem::perms(0600)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Root reads whatever the mode says; the mode case is an ordinary user's.
    if (std::string(c.name) == "mode 000" && ::geteuid() == 0) continue;
    start_notices::resetForTesting();
    // Clears whatever the previous case left at the path; mkfifo and the folder case need the name
    // free to succeed.
    std::filesystem::remove_all(settingsFile());
    c.plant();
    SettingsStore::useFileForTesting(settingsFile());
    CaptureStderr();
    // An unreadable file gives the default. Both writes answer false because the file is never
    // written over, yet the session keeps the value 2.
    EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("k", 9)), 9);
    EXPECT_FALSE(runUntilDone(AppSetting::setUserIntConfig("j", 1)));
    EXPECT_FALSE(runUntilDone(AppSetting::setUserIntConfig("j", 2)));
    EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("j", 9)), 2) << "kept for the session";
    const std::string err = GetCapturedStderr();
    // All three calls together leave exactly one stderr line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    const auto notices = start_notices::kept();
    ASSERT_GE(notices.size(), 1u);
    EXPECT_EQ(notices[0].key, "settings_notices.unreadable");
    EXPECT_EQ(notices[0].params.at("file"), settingsFile().string());
    c.mend();
    // Once mended, the folder and FIFO cases leave nothing at the path, so a file with k = 4 is
    // written for the retry to read.
    if (!std::filesystem::exists(settingsFile())) dir.write("settings.json", "{\"k\": 4}");
    time.advance(SettingsStore::kRetryInterval);
    // The outer runUntilDone yields the shared store; the inner one runs its flush, so the retried
    // save has finished before anything is read.
    runUntilDone(runUntilDone(SettingsStore::shared())->flush());
    // After the retry, the file's own k = 4 replaces the default, and the session's j = 2 is saved
    // into the file, as the reads after restart() show.
    EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("k", 9)), 4) << "the file's own";
    restart();
    EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("k", 9)), 4);
    EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("j", 9)), 2);
  }
  start_notices::resetForTesting();
}

TEST_F(AppSettingTest, AFailedFileWriteAnswersFalseButKeepsTheValueInMemory) {
  // "blocker" is an ordinary file, so no settings.json can be created under it, and every save
  // fails.
  dir.write("blocker", "");
  SettingsStore::useFileForTesting(dir / "blocker" / "settings.json");
  CaptureStderr();
  EXPECT_FALSE(runUntilDone(AppSetting::setUserStringConfig("k", "v")));
  EXPECT_NE(GetCapturedStderr().find("could not be written"), std::string::npos);
  // The failed write still leaves the value readable for the session.
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("k", "")), "v");
  // Points the store back at the usual file and clears notices so later tests start without the
  // blocker.
  SettingsStore::useFileForTesting(settingsFile());
  start_notices::resetForTesting();
}

// A full disk at a settings save: the user is told which setting and why, once; the setting
// stays as chosen, and it is saved when space returns, with every change made meanwhile.
TEST_F(AppSettingTest, AFullDiskAtASaveIsToldAndTheChangeSavedWhenSpaceReturns) {
  VirtualTime time;
  const auto folder = dir / "support";
  testing::SmallDisk disk(folder);
  // Tests that cannot mount the small disk are skipped, with the reason SmallDisk gives.
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const auto file = folder / "settings.json";
  {
    std::ofstream(file) << "{\"kept\": \"yes\"}";
  }
  SettingsStore::useFileForTesting(file);
  start_notices::resetForTesting();
  // This read loads the file while space remains, before the disk is filled.
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("kept", "")), "yes");
  disk.fill();
  CaptureStderr();
  EXPECT_FALSE(runUntilDone(AppSetting::setUserBoolConfig("hide_on_tray", false)));
  // Both saves fail on the full disk, but the one notice after the retry names only
  // "hide_on_tray", the first failing key. The later failure adds nothing.
  EXPECT_FALSE(runUntilDone(AppSetting::setUserBoolConfig("start_max_window", true)));
  time.advance(SettingsStore::kRetryInterval);
  runUntilDone(runUntilDone(SettingsStore::shared())->flush());
  GetCapturedStderr();
  const auto notices = start_notices::kept();
  ASSERT_EQ(notices.size(), 1u) << "told once";
  EXPECT_EQ(notices[0].key, "settings_notices.save_failed");
  EXPECT_EQ(notices[0].params.at("keys"), "hide_on_tray");
  // The notice's error text must contain the system's message for a full disk.
  EXPECT_NE(notices[0].params.at("error").find(std::strerror(ENOSPC)), std::string::npos)
      << notices[0].params.at("error");
  EXPECT_FALSE(runUntilDone(AppSetting::getUserBoolConfig("hide_on_tray", true)));
  std::ifstream unchanged(file);
  // The failed saves must leave the file on disk exactly as it was.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(unchanged), {}), "{\"kept\": \"yes\"}");

  disk.free();
  // With space back, the retry writes every change made while the disk was full.
  time.advance(SettingsStore::kRetryInterval);
  runUntilDone(runUntilDone(SettingsStore::shared())->flush());
  SettingsStore::useFileForTesting(file);  // as the next start reads it
  // Re-reading the file shows both changes saved, and "kept" is still there.
  EXPECT_FALSE(runUntilDone(AppSetting::getUserBoolConfig("hide_on_tray", true)));
  EXPECT_TRUE(runUntilDone(AppSetting::getUserBoolConfig("start_max_window", false)));
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("kept", "")), "yes");
  runUntilDone(runUntilDone(SettingsStore::shared())->flush());
  // Returns the store to the usual file and clears notices, so the small disk's state does not
  // reach later tests.
  SettingsStore::useFileForTesting(settingsFile());
  start_notices::resetForTesting();
}

class EncryptedSettingTest : public AppSettingTest {
 protected:
  void SetUp() override {
    // The id has spaces around it and a trailing newline. RoundTripsUnderTheMachineId shows the
    // key is the id without them.
    dir.write("machine-id", "  4b1a9c030d9e77aa41f2c8e5d6b7a890\n");
    CommonUtil::setMachineIdFileForTesting(dir / "machine-id");
  }
  // Points the id back at the system file so later tests use the real machine id.
  void TearDown() override { CommonUtil::setMachineIdFileForTesting("/etc/machine-id"); }
};

TEST_F(EncryptedSettingTest, RoundTripsUnderTheMachineId) {
  EXPECT_TRUE(runUntilDone(AppSetting::setUserEncStringConfig("pw", "s3cret ü")));
  std::string stored = runUntilDone(AppSetting::getUserStringConfig("pw", ""));
  // The stored text is the plain Base64 ciphertext under the trimmed id, so it also reads back as
  // an ordinary string.
  EXPECT_EQ(stored, AES256::encryptToBase64("4b1a9c030d9e77aa41f2c8e5d6b7a890", "s3cret ü"));
  EXPECT_EQ(runUntilDone(AppSetting::getUserEncStringConfig("pw", "d")), "s3cret ü");
}

TEST_F(EncryptedSettingTest, AnotherMachineOrNoMachineIdReadsEmpty) {
  EXPECT_TRUE(runUntilDone(AppSetting::setUserEncStringConfig("pw", "value")));
  dir.write("machine-id", "another-machine\n");
  CommonUtil::setMachineIdFileForTesting(dir / "machine-id");
  CaptureStdout();
  // Under another machine's id, decryption fails and the reader gives empty text, not its default
  // "d", with the decryption error on stdout.
  EXPECT_EQ(runUntilDone(AppSetting::getUserEncStringConfig("pw", "d")), "");
  EXPECT_NE(GetCapturedStdout().find("Decryption error: "), std::string::npos);

  VirtualTime time;
  // With no id file, the write still answers true, but the value read back is empty.
  CommonUtil::setMachineIdFileForTesting(dir / "no-such-file");
  EXPECT_TRUE(runUntilDone(AppSetting::setUserEncStringConfig("pw2", "value")));
  time.advance(1ms);
  CaptureStdout();
  EXPECT_EQ(runUntilDone(AppSetting::getUserEncStringConfig("pw2", "d")), "");
  GetCapturedStdout();
}

}  // namespace
}  // namespace corvelo
