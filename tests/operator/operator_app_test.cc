// The built corvelo, started under the test display against corvelo-operator with HOME in a
// temporary folder, syncs the operator's remote configuration and model list into its
// settings file.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "fixtures/temp_dir.h"
#include "operator/operator_run.h"
#include "tests/tools/child_process.h"
#include "corvelo_build_paths.h"

namespace corvelo {
namespace {
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so the polling below simply sees no sync
// yet.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The configuration sync is linked into the app logic once a page starts it.
bool appLogicSyncs() {
  // Looks for the configuration path in the built library's raw bytes to tell whether the sync
  // code is linked in.
  return readFile(fs::path(CORVELO_BIN_DIR) / "lib" / "libapplogic.so")
             .find("/corvel/cfglinux.json") != std::string::npos;
}

TEST(OperatorApp, TheAppSyncsTheRemoteConfigurationAndModelList) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the Xvfb display of scripts/test";
  if (!appLogicSyncs()) GTEST_SKIP() << "no page of the app logic starts the configuration sync yet";
  testing::OperatorRun run;
  testing::TempDir home;
  const fs::path data = home / ".local/share";
  testing::ChildProcess app({std::string(CORVELO_BIN_DIR) + "/corvelo"},
                            {{"HOME", home.path().string()},
                             {"XDG_DATA_HOME", data.string()},
                             {"XDG_CONFIG_HOME", (home / ".config").string()},
                             {"XDG_CACHE_HOME", (home / ".cache").string()},
                             {"CORVELO_DEPLOYMENT", run.deploymentFile().string()}},
                            home / "corvelo.out");
  const fs::path settings = data / "com.corvelo.corvelo" / "settings.json";
  // The sync counts as done only when both the server list and the model list have been written to
  // the settings file.
  auto synced = [&] {
    std::string text = readFile(settings);
    return text.find("corvelsrvlists") != std::string::npos &&
           text.find("keyDefaultModels") != std::string::npos;
  };
  // Polls every 100 ms for up to 60 seconds and stops early if the app exits, so a crash is
  // reported at once instead of after the full wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!synced() && app.running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(synced()) << readFile(settings) << "\n" << app.output();
  std::string text = readFile(settings);
  // The settings must hold the operator's own server list, not the built-in default one.
  EXPECT_NE(text.find("Local relay 01"), std::string::npos) << "the operator's server list";

  // Sends SIGTERM and expects the app to exit within ten seconds. Its output is attached to the
  // failure message.
  app.signal(SIGTERM);
  EXPECT_TRUE(app.wait_exit(std::chrono::seconds(10)).has_value()) << app.output();
}

}  // namespace
}  // namespace corvelo
