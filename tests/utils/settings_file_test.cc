#include "lib/utils/settings_file.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace corvelo {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
namespace fs = std::filesystem;

size_t asideCount(const testing::TempDir& dir) {
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().find(".corrupt-") != std::string::npos) ++n;
  return n;
}

TEST(SettingsFile, TypesSurviveAWriteAndARead) {
  testing::TempDir dir;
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
  for (const char* content : {"{\"a\": 1, \"b\": tr", "not json at all", "[1, 2]", "\"text\"", "",
                              "{\"a\": 1} trailing"}) {
    testing::TempDir dir;
    dir.write("s.json", content);
    CaptureStderr();
    auto loaded = SettingsFile::read(dir / "s.json");
    std::string err = GetCapturedStderr();
    EXPECT_TRUE(loaded.ok) << content;
    EXPECT_TRUE(loaded.values.empty()) << content;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("set aside as"), std::string::npos) << err;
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
      EXPECT_EQ(dir.read(entry.path().filename().string()), original);
    }
  }
}

TEST(SettingsFile, EveryTruncationOfAFileIsReadWithoutFailing) {
  SettingsMap values = {{"dark_mode", true},
                        {"theme_scheme", std::string("blueM3 \"quoted\" ü")},
                        {"noticeID", int64_t{12}},
                        {"ratio", 0.25},
                        {"server_share_folders", StringList{"/a", "/b"}}};
  std::string full = SettingsFile::serialize(values);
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

TEST(SettingsFile, WriteFailureIsReportedNotRaised) {
  testing::TempDir dir;
  dir.write("blocker", "a file where a folder should be");
  CaptureStderr();
  EXPECT_FALSE(SettingsFile::write(dir / "blocker" / "s.json", "{}"));
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("could not be written"), std::string::npos) << err;
}

}  // namespace
}  // namespace corvelo
