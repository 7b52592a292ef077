/*
 * Tests that Engine loads the app-logic library named by its Project, runs its entry with the
 * given arguments and assets path, and reports a missing library or missing entry as a failed run
 * rather than a crash. The tests point CORVELO_TEST_ENTRY_RECORD at a temporary file and compare
 * its contents with what they passed; a hello message on the test.hello channel is read through
 * the main loop.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "embedding/engine.h"
#include "embedding/standard_codec.h"
#include "fixtures/temp_dir.h"
#include "tests/embedding/main_loop.h"
#include "corvelo_test_programs.h"

using namespace embedding;

TEST(Engine, LoadsTheLibraryAndPassesTheEntryArguments) {
  corvelo::testing::TempDir dir;
  auto record = dir / "record.txt";
  setenv("CORVELO_TEST_ENTRY_RECORD", record.c_str(), 1);

  Project project(TEST_APPLOGIC_PATH, "/some/assets");
  project.setEntryArguments({"a", "b c"});
  Engine engine(std::move(project));
  std::optional<EncodableValue> hello;
  // Registered before run, so the handler is already in place when the library starts sending.
  engine.messenger().setMessageHandler(
      "test.hello", [&](const std::vector<uint8_t>& message, BinaryReply reply) {
        hello = StandardMessageCodec::decode(message);
        reply({});
      });

  ASSERT_TRUE(engine.run(nullptr));
  EXPECT_TRUE(engine.running());
  // Two arguments, the one with a space kept whole, a null-terminated argv, the assets path, and
  // view=0 since run was given nullptr.
  EXPECT_EQ(dir.read("record.txt"),
            "argc=2\narg=a\narg=b c\nargv_terminated=1\nassets=/some/assets\nview=0\n");
  EXPECT_TRUE(runMainLoopUntil([&] { return hello.has_value(); }));
  EXPECT_EQ(*hello, EncodableValue("hello"));
  // Cleared so later tests do not inherit the record path.
  unsetenv("CORVELO_TEST_ENTRY_RECORD");
}

TEST(Engine, NoArgumentsGiveAnEmptyList) {
  corvelo::testing::TempDir dir;
  setenv("CORVELO_TEST_ENTRY_RECORD", (dir / "r.txt").c_str(), 1);
  Engine engine(Project(TEST_APPLOGIC_PATH, "/a"));
  ASSERT_TRUE(engine.run(nullptr));
  // Only the first 25 characters are compared: "argc=0\n" (7) plus "argv_terminated=1\n" (18).
  EXPECT_EQ(dir.read("r.txt").substr(0, 25), "argc=0\nargv_terminated=1\n");
  unsetenv("CORVELO_TEST_ENTRY_RECORD");
}

TEST(Engine, AMissingLibraryOrEntryIsAWarningNotACrash) {
  Engine missing(Project("/nonexistent/libapplogic.so", "/a"));
  // A failed run returns false and leaves running() false.
  EXPECT_FALSE(missing.run(nullptr));
  EXPECT_FALSE(missing.running());

  Engine noEntry(Project(TEST_APPLOGIC_WITHOUT_ENTRY_PATH, "/a"));
  EXPECT_FALSE(noEntry.run(nullptr));
}

TEST(Project, DefaultsLieBesideTheExecutable) {
  Project project;
  ASSERT_FALSE(project.executableDir().empty());
  EXPECT_EQ(project.libraryPath(), project.executableDir() + "/lib/libapplogic.so");
  EXPECT_EQ(project.assetsPath(), project.executableDir() + "/data/assets");
}
