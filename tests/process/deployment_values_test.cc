/*
 * Checks where deployment values come from and how one is read: by default the file
 * data/assets/deployment.json beside the running executable, otherwise the file CORVELO_DEPLOYMENT
 * names. stringValue throws runtime_error for a key that is absent or holds no string.
 */
#include "runner/deployment_values.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "fixtures/temp_dir.h"
#include "corvelo_build_paths.h"

TEST(DeploymentValues, FileBesideTheExecutableUnlessTheEnvironmentNamesOne) {
  unsetenv("CORVELO_DEPLOYMENT");
  const auto exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(deployment_values::filePath(),
            (exe.parent_path() / "data" / "assets" / "deployment.json").string());
  // A variable set to the empty string falls back to the file beside the executable, just as an
  // unset one does.
  setenv("CORVELO_DEPLOYMENT", "", 1);
  EXPECT_EQ(deployment_values::filePath(),
            (exe.parent_path() / "data" / "assets" / "deployment.json").string());

  corvelo::testing::TempDir dir;
  dir.write("d.json", "{\"startTokenKey\": \"abc\", \"number\": 5}");
  setenv("CORVELO_DEPLOYMENT", (dir / "d.json").c_str(), 1);
  EXPECT_EQ(deployment_values::filePath(), (dir / "d.json").string());
  EXPECT_EQ(deployment_values::stringValue("startTokenKey"), "abc");
  EXPECT_THROW(deployment_values::stringValue("number"), std::runtime_error);
  EXPECT_THROW(deployment_values::stringValue("absent"), std::runtime_error);
  unsetenv("CORVELO_DEPLOYMENT");
}

TEST(DeploymentValues, RepositoryFileHoldsAWellFormedStartTokenKey) {
  setenv("CORVELO_DEPLOYMENT", CORVELO_SOURCE_DIR "/assets/deployment.json", 1);
  const std::string key = deployment_values::stringValue("startTokenKey");
  // The repository's own file must hold a key of exactly 32 hexadecimal digits, in either case.
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos);
  unsetenv("CORVELO_DEPLOYMENT");
}
