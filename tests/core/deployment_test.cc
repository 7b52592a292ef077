/*
 * Tests Deployment, the JSON settings read from the shipped assets/deployment.json or from the
 * file named by CORVELO_DEPLOYMENT, together with its global accessors. Typed getters return the
 * caller's fallback when a key is missing or has another type. An unreadable or malformed file
 * gives exactly one standard error line and empty values. In a replacement file, a missing or
 * wrongly typed key takes the shipped value and is reported both on standard error and as a start
 * notice. ScopedDeploymentEnv sets and later restores the variable, and ScopedDeployment
 * temporarily changes what deploymentString and deploymentInt read, restoring the outer deployment
 * when it ends.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "fixtures/temp_dir.h"
#include "lib/core/deployment.h"
#include "lib/core/start_notices.h"
#include "corvelo_build_paths.h"

namespace corvelo {
namespace {

// Counts newline characters: one message ending in a newline counts as 1, and text without one as
// 0.
int countLines(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// Sets CORVELO_DEPLOYMENT for one test and restores the previous state.
class ScopedDeploymentEnv {
 public:
  // Saves any current value before overwriting, so the destructor can tell an unset variable from
  // a set one.
  explicit ScopedDeploymentEnv(const std::string& value) {
    if (const char* old = std::getenv("CORVELO_DEPLOYMENT")) previous_ = old;
    setenv("CORVELO_DEPLOYMENT", value.c_str(), 1);
  }
  // Unsets the variable when there was none before, since Deployment::load treats any set value as
  // a replacement file name.
  ~ScopedDeploymentEnv() {
    if (previous_) {
      setenv("CORVELO_DEPLOYMENT", previous_->c_str(), 1);
    } else {
      unsetenv("CORVELO_DEPLOYMENT");
    }
  }

 private:
  std::optional<std::string> previous_;
};

TEST(DeploymentTest, TypedAccessorsFallBackOnMissingOrOtherTypes) {
  ::testing::internal::CaptureStderr();
  Deployment d = Deployment::fromText(
      R"({"authApiBaseUrlMain": "https://auth.example", "syncPeriodSeconds": 1800,
          "ratio": 0.5, "useMirror": true, "mirrors": ["a", 3, "b"], "startTokenKey": 42})",
      "inline");
  // A well-formed object logs nothing, even with keys of mixed types.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(d.string("authApiBaseUrlMain"), "https://auth.example");
  EXPECT_EQ(d.integer("syncPeriodSeconds"), 1800);
  EXPECT_DOUBLE_EQ(d.number("ratio"), 0.5);
  // number accepts an integer value, while integer rejects a fraction (ratio below gives the
  // fallback).
  EXPECT_DOUBLE_EQ(d.number("syncPeriodSeconds"), 1800.0);
  EXPECT_TRUE(d.boolean("useMirror"));
  // strings drops elements that are not strings: ["a", 3, "b"] gives a and b.
  EXPECT_EQ(d.strings("mirrors"), (std::vector<std::string>{"a", "b"}));
  // Another type or a missing key: the caller's fallback.
  EXPECT_EQ(d.string("startTokenKey"), "");
  EXPECT_EQ(d.string("missing", "dflt"), "dflt");
  EXPECT_EQ(d.integer("ratio", -1), -1);
  EXPECT_EQ(d.integer("authApiBaseUrlMain", 7), 7);
  // With no fallback given, a number read as boolean gives false.
  EXPECT_FALSE(d.boolean("syncPeriodSeconds"));
  EXPECT_TRUE(d.strings("authApiBaseUrlMain").empty());
  EXPECT_EQ(d.source(), "inline");
}

TEST(DeploymentTest, BadFilesGiveOneLineAndEmptyValues) {
  struct Case {
    const char* name;
    const char* text;
    const char* reason;
  };
  // Unparseable text is reported as not valid JSON; valid JSON that is not an object, such as an
  // array or a string, is reported as not a JSON object.
  const Case cases[] = {
      {"truncated", R"({"startTokenKey": "c9c5)", "is not valid JSON"},
      {"not JSON", "startTokenKey=abc", "is not valid JSON"},
      {"empty", "", "is not valid JSON"},
      {"trailing garbage", R"({"a": "b"} x)", "is not valid JSON"},
      {"array", R"(["startTokenKey"])", "is not a JSON object"},
      {"string", R"("startTokenKey")", "is not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    Deployment d = Deployment::fromText(c.text, "/x/deployment.json");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLines(err), 1) << err;
    EXPECT_EQ(err, std::string("Deployment file /x/deployment.json ") + c.reason +
                       "; using built-in empty values\n");
    EXPECT_TRUE(d.values().empty());
    EXPECT_EQ(d.string("startTokenKey"), "");
    // After a failure, source is empty, not the path that was passed in.
    EXPECT_EQ(d.source(), "");
  }
}

TEST(DeploymentTest, TheEnvironmentVariableReplacesTheShippedFile) {
  testing::TempDir dir;
  dir.write("mine.json", R"({"startTokenKey": "from-env"})");
  {
    ScopedDeploymentEnv env((dir / "mine.json").string());
    Deployment d = Deployment::load();
    EXPECT_EQ(d.string("startTokenKey"), "from-env");
    // source records the path that was actually read.
    EXPECT_EQ(d.source(), (dir / "mine.json").string());
  }
  {
    // A named replacement that is missing falls back to empty values, not to the shipped file.
    // So does one that is no regular file, never waited on.
    ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
    for (const char* name : {"absent.json", "pipe.json"}) {
      ScopedDeploymentEnv env((dir / name).string());
      ::testing::internal::CaptureStderr();
      Deployment d = Deployment::load();
      const std::string err = ::testing::internal::GetCapturedStderr();
      // A missing file and a FIFO both give the same could-not-be-read line.
      EXPECT_EQ(err, "Deployment file " + (dir / name).string() +
                         " could not be read; using built-in empty values\n");
      EXPECT_TRUE(d.values().empty());
    }
  }
}

// A replacement with a key missing or of the wrong kind: that key takes the shipped value,
// and the key and the file are named on standard error and in a start notice.
TEST(DeploymentTest, AMissingOrWronglyTypedKeyTakesTheShippedValueAndIsNamed) {
  // Copies the shipped file and then makes one sound change, two wrong types and one deletion, so
  // each outcome can be told apart.
  std::ifstream in(std::string(CORVELO_SOURCE_DIR) + "/assets/deployment.json");
  nlohmann::json shipped = nlohmann::json::parse(in);
  nlohmann::json mine = shipped;
  mine["aiRelayBaseUrl"] = "http://127.0.0.1:9";
  mine["authApiBaseUrl"] = 42;
  mine["netSystemHeadDomains"] = "one.example";
  mine.erase("homePageUrl");
  testing::TempDir dir;
  dir.write("mine.json", mine.dump());
  const std::string file = (dir / "mine.json").string();
  // Clears notices kept by earlier tests so kept() below holds only this load's notices.
  start_notices::resetForTesting();
  ScopedDeploymentEnv env(file);
  ::testing::internal::CaptureStderr();
  Deployment d = Deployment::load();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(d.string("aiRelayBaseUrl"), "http://127.0.0.1:9") << "a sound value is the file's";
  EXPECT_EQ(d.string("authApiBaseUrl"), shipped["authApiBaseUrl"].get<std::string>());
  EXPECT_EQ(d.strings("netSystemHeadDomains"),
            shipped["netSystemHeadDomains"].get<std::vector<std::string>>());
  EXPECT_EQ(d.string("homePageUrl"), shipped["homePageUrl"].get<std::string>());
  // One standard error line per bad key makes three; the sound aiRelayBaseUrl change logs nothing.
  EXPECT_EQ(countLines(err), 3) << err;
  for (const char* key : {"authApiBaseUrl", "netSystemHeadDomains", "homePageUrl"}) {
    EXPECT_NE(err.find("Deployment file " + file + ": \"" + key + "\""), std::string::npos)
        << key << "\n" << err;
  }
  // Notices are grouped by problem: one for the missing key, and one naming both wrongly typed
  // keys joined by a comma and a space.
  EXPECT_EQ(start_notices::kept(),
            (std::vector<start_notices::Notice>{
                {"start_notices.deployment_missing", {{"file", file}, {"key", "homePageUrl"}}},
                {"start_notices.deployment_wrong_type",
                 {{"file", file}, {"key", "authApiBaseUrl, netSystemHeadDomains"}}}}));
  start_notices::resetForTesting();
}

TEST(DeploymentTest, WithoutTheVariableTheShippedFileIsRead) {
  // The variable must be unset, or instance would read the replacement instead of the shipped
  // file.
  ASSERT_EQ(std::getenv("CORVELO_DEPLOYMENT"), nullptr);
  const std::string shipped = std::string(CORVELO_SOURCE_DIR) + "/assets/deployment.json";
  std::ifstream in(shipped);
  nlohmann::json expected = nlohmann::json::parse(in);
  ::testing::internal::CaptureStderr();
  const Deployment& d = Deployment::instance();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(d.values(), expected);
  EXPECT_FALSE(deploymentString("startTokenKey").empty());
  EXPECT_EQ(&Deployment::instance(), &d);  // read once
}

TEST(DeploymentTest, AScopedDeploymentStandsInWhileItLives) {
  const std::string shipped = deploymentString("startTokenKey");
  {
    // While it lives, the free functions read this deployment; the nested one below shadows it,
    // and each restores the one before it when destroyed.
    ScopedDeployment outer(Deployment::fromJson({{"startTokenKey", "outer"}, {"port", 8080}}));
    EXPECT_EQ(deploymentString("startTokenKey"), "outer");
    EXPECT_EQ(deploymentInt("port"), 8080);
    {
      // An array is not an object, so this deployment has no values and the lookup gives the empty
      // fallback.
      ScopedDeployment inner(Deployment::fromJson(nlohmann::json::array()));
      EXPECT_EQ(deploymentString("startTokenKey"), "");
    }
    EXPECT_EQ(deploymentString("startTokenKey"), "outer");
  }
  EXPECT_EQ(deploymentString("startTokenKey"), shipped);
}

}  // namespace
}  // namespace corvelo
