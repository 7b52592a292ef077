/*
 * Tests SettingsFile, which turns a SettingsMap into JSON and back and reads and writes it on
 * disk. A write goes through a temporary "<name>.tmp" that must be left neither behind nor
 * followed. A read never fails on bad content: unparsable files are moved aside under a
 * ".corrupt-" name, and entries of unsupported shapes are dropped with the original copied aside.
 * Each such case prints exactly one line to stderr. Links and FIFOs at either name are checked so
 * that neither is followed through or waited on.
 */
#include "lib/utils/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>

#include "fixtures/temp_dir.h"

namespace corvelo {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
namespace fs = std::filesystem;

// Counts files in the folder whose name contains ".corrupt-", which marks a set-aside copy.
size_t asideCount(const testing::TempDir& dir) {
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().find(".corrupt-") != std::string::npos) ++n;
  return n;
}

TEST(SettingsFile, TypesSurviveAWriteAndARead) {
  testing::TempDir dir;
  // 3 and 3.0 must stay different types, INT64_MAX must not lose digits, and the text "3" must
  // stay a string.
  SettingsMap values = {
      {"int", int64_t{3}},
      {"whole real", 3.0},
      {"real", 0.1},
      {"big", int64_t{INT64_MAX}},
      {"flag", true},
      {"text", std::string("3")},
      {"list", StringList{"/a", "ü"}},
      {"empty list", StringList{}},
  };
  ASSERT_TRUE(SettingsFile::write(dir / "s.json", SettingsFile::serialize(values)));
  auto loaded = SettingsFile::read(dir / "s.json");
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.values, values);
  // A successful write leaves no temporary file.
  EXPECT_FALSE(fs::exists(dir / "s.json.tmp"));
}

TEST(SettingsFile, MissingFileIsEmptyAndSilent) {
  testing::TempDir dir;
  CaptureStderr();
  auto loaded = SettingsFile::read(dir / "none.json");
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_TRUE(loaded.ok);
  EXPECT_TRUE(loaded.values.empty());
}

TEST(SettingsFile, CorruptFilesAreSetAsideWithOneLine) {
  // Truncated JSON, non-JSON, a top-level array, a top-level string, empty content and trailing
  // text all count as corrupt.
  for (const char* content : {"{\"a\": 1, \"b\": tr", "not json at all", "[1, 2]", "\"text\"", "",
                              "{\"a\": 1} trailing"}) {
    // A fresh folder for each content, so the set-aside count is one per case.
    testing::TempDir dir;
    dir.write("s.json", content);
    CaptureStderr();
    auto loaded = SettingsFile::read(dir / "s.json");
    std::string err = GetCapturedStderr();
    EXPECT_TRUE(loaded.ok) << content;
    EXPECT_TRUE(loaded.values.empty()) << content;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("set aside as"), std::string::npos) << err;
    // The corrupt file is moved away from its name rather than copied, so the next write starts
    // clean.
    EXPECT_FALSE(fs::exists(dir / "s.json"));
    ASSERT_EQ(asideCount(dir), 1u) << content;
  }
}

TEST(SettingsFile, EntriesOfOtherShapesAreDroppedAndTheOriginalKept) {
  testing::TempDir dir;
  std::string original =
      R"({"good": 1, "null": null, "obj": {"x": 1}, "mixed": ["a", 2], "s": "t"})";
  dir.write("s.json", original);
  CaptureStderr();
  auto loaded = SettingsFile::read(dir / "s.json");
  std::string err = GetCapturedStderr();
  SettingsMap expected = {{"good", int64_t{1}}, {"s", std::string("t")}};
  EXPECT_EQ(loaded.values, expected);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("ignored 3 entries"), std::string::npos) << err;
  ASSERT_EQ(asideCount(dir), 1u);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().find(".corrupt-") != std::string::npos) {
      // The set-aside copy keeps the original bytes, so the dropped entries are not lost.
      EXPECT_EQ(dir.read(entry.path().filename().string()), original);
    }
  }
}

TEST(SettingsFile, EveryTruncationOfAFileIsReadWithoutFailing) {
  // The quotes and non-ASCII text let some cuts fall inside an escape or a multibyte character.
  SettingsMap values = {{"dark_mode", true},
                        {"theme_scheme", std::string("blueM3 \"quoted\" ü")},
                        {"noticeID", int64_t{12}},
                        {"ratio", 0.25},
                        {"server_share_folders", StringList{"/a", "/b"}}};
  std::string full = SettingsFile::serialize(values);
  // Every prefix shorter than the full text must read as an empty map with one stderr line, never
  // as a failure.
  for (size_t n = 0; n < full.size(); ++n) {
    testing::TempDir dir;
    dir.write("s.json", full.substr(0, n));
    CaptureStderr();
    auto loaded = SettingsFile::read(dir / "s.json");
    std::string err = GetCapturedStderr();
    ASSERT_TRUE(loaded.ok) << n;
    EXPECT_TRUE(loaded.values.empty()) << n;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << n;
  }
}

// What stands at either name is never followed nor waited on: a link planted at the temporary
// name leaves its target alone, a FIFO there holds no write, and a FIFO at the file itself is
// reported as unreadable at once instead of holding the read.
TEST(SettingsFile, LinksAndFifosAtEitherNameAreNeverFollowedNorWaitedOn) {
  testing::TempDir dir;
  dir.write("victim", "the user's own file");
  // A link at the temporary name points at a file that must survive the write.
  fs::create_symlink(dir / "victim", dir / "s.json.tmp");
  ASSERT_TRUE(SettingsFile::write(dir / "s.json", "{\"a\": 1}"));
  EXPECT_EQ(dir.read("victim"), "the user's own file");
  EXPECT_EQ(dir.read("s.json"), "{\"a\": 1}");
  // symlink_status checks the link itself, so a dangling link left behind would still count.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "s.json.tmp")));

  ASSERT_EQ(::mkfifo((dir / "s.json.tmp").c_str(), 0600), 0);
  // The write runs on another thread so that a blocking open on the FIFO cannot hang the test.
  auto write = std::async(std::launch::async,
                          [&] { return SettingsFile::write(dir / "s.json", "{\"a\": 2}").ok; });
  if (write.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the write waits on the FIFO";
    // Opening the FIFO for reading releases a writer stuck on it, so the future can finish.
    std::ifstream((dir / "s.json.tmp").string());  // lets it go
  }
  EXPECT_TRUE(write.get());
  EXPECT_EQ(dir.read("s.json"), "{\"a\": 2}");

  fs::remove(dir / "s.json");
  ASSERT_EQ(::mkfifo((dir / "s.json").c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] { return SettingsFile::read(dir / "s.json"); });
  if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the read waits on the FIFO";
    // Likewise, opening for writing releases a reader stuck on the FIFO at the file itself.
    std::ofstream((dir / "s.json").string());  // lets it go
  }
  auto loaded = read.get();
  EXPECT_FALSE(loaded.ok);
  EXPECT_EQ(loaded.error, "it is not a regular file");
}

// settings.json that is the user's link to a dotfile kept elsewhere stays a link, and the
// dotfile holds what is saved.
TEST(SettingsFile, ALinkAtTheFileItselfStaysAndItsTargetIsWritten) {
  testing::TempDir dir;
  fs::create_directories(dir / "dotfiles");
  dir.write("dotfiles/corvelo.json", "{\"old\": true}");
  fs::create_directories(dir / "support");
  // The relative target resolves from the link's own folder, support/.
  fs::create_symlink("../dotfiles/corvelo.json", dir / "support" / "settings.json");
  auto loaded = SettingsFile::read(dir / "support" / "settings.json");
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.values.count("old"), 1u);
  ASSERT_TRUE(SettingsFile::write(dir / "support" / "settings.json", "{\"new\": true}"));
  EXPECT_TRUE(fs::is_symlink(dir / "support" / "settings.json"));
  EXPECT_EQ(dir.read("dotfiles/corvelo.json"), "{\"new\": true}");
  // The temporary file is made beside the target and is gone afterwards.
  EXPECT_FALSE(fs::exists(dir / "dotfiles" / "corvelo.json.tmp"));
  // A link that leads to nothing is not written through.
  fs::remove(dir / "dotfiles" / "corvelo.json");
  CaptureStderr();
  // With the target gone, the write fails and does not create the file through the dangling link.
  // The stderr line is captured only to keep test output quiet.
  EXPECT_FALSE(SettingsFile::write(dir / "support" / "settings.json", "{}"));
  GetCapturedStderr();
  EXPECT_FALSE(fs::exists(dir / "dotfiles" / "corvelo.json"));
}

TEST(SettingsFile, WriteFailureIsReportedNotRaised) {
  testing::TempDir dir;
  dir.write("blocker", "a file where a folder should be");
  CaptureStderr();
  // The parent path is a file, so the write cannot succeed. It returns false and prints a line
  // instead of throwing.
  EXPECT_FALSE(SettingsFile::write(dir / "blocker" / "s.json", "{}"));
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("could not be written"), std::string::npos) << err;
}

}  // namespace
}  // namespace corvelo
