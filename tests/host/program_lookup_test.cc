// Where the programs the host and the media server start are found: PATH's folders first,
// then the system folders an ordinary user's PATH lacks.
#include "common/program_lookup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fixtures/temp_dir.h"
#include "host_test_support.h"
#include "runner/system_proxy_settings.h"

using corvelo::testing::TempDir;
using host_test::ScopedEnv;
namespace fs = std::filesystem;

namespace {

void placeProgram(const fs::path& path, fs::perms perms = fs::perms::owner_all) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  fs::permissions(path, perms);
}

TEST(ProgramLookup, PathFirstThenTheFoldersPathLacks) {
  TempDir dir;
  const std::string bin = (dir / "bin").string(), local = (dir / "local").string(),
                    sbin = (dir / "sbin").string();
  placeProgram(dir / "sbin" / "daemon");
  placeProgram(dir / "bin" / "tool");
  placeProgram(dir / "sbin" / "tool");
  placeProgram(dir / "local" / "plain", fs::perms::owner_read | fs::perms::owner_write);
  placeProgram(dir / "sbin" / "plain");
  fs::create_directories(dir / "bin" / "folder");
  placeProgram(dir / "sbin" / "folder");
  placeProgram(dir / "relative" / "daemon");
  const std::string path = bin + ":" + local + ":relative:";
  struct Case {
    const char* name;
    std::string found;
    std::vector<std::string> searched;
  } cases[] = {
      {"daemon", sbin + "/daemon", {bin, local, sbin}},  // only beyond PATH; "relative" is no folder
      {"tool", bin + "/tool", {bin}},                      // PATH's copy comes first
      {"plain", sbin + "/plain", {bin, local, sbin}},      // a file that cannot run does not count
      {"folder", sbin + "/folder", {bin, local, sbin}},    // nor does a folder of that name
      {"missing", "", {bin, local, sbin}},
  };
  for (const Case& c : cases) {
    program_lookup::Found found = program_lookup::findIn(c.name, path, {sbin, bin + "/"});
    EXPECT_EQ(found.path, c.found) << c.name;
    EXPECT_EQ(found.searched, c.searched) << c.name << ": each folder once, in order";
  }
  EXPECT_EQ(program_lookup::findIn("missing", path, {sbin}).searchedText(),
            bin + ", " + local + ", " + sbin);
  // A name with a slash is a path of its own.
  EXPECT_EQ(program_lookup::findIn(sbin + "/daemon", "", {}).path, sbin + "/daemon");
  EXPECT_FALSE(program_lookup::findIn(local + "/plain", bin, {sbin}).found());
}

// The real lookup with an ordinary user's search path still finds the system's daemons, and
// without PATH it starts from the system's default search path.
TEST(ProgramLookup, TheSystemFoldersComeAfterAnOrdinaryPath) {
  EXPECT_EQ(program_lookup::systemFolders(), (std::vector<std::string>{"/usr/sbin", "/sbin"}));
  {
    ScopedEnv path("PATH", "/usr/local/bin:/usr/bin:/bin");
    const program_lookup::Found found = program_lookup::find("corvelo-no-such-program");
    EXPECT_EQ(found.searched,
              (std::vector<std::string>{"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}));
    if (::access("/usr/sbin/minidlnad", X_OK) == 0) {
      EXPECT_EQ(program_lookup::find("minidlnad").path, "/usr/sbin/minidlnad");
    }
  }
  ScopedEnv path("PATH", std::nullopt);
  const program_lookup::Found found = program_lookup::find("corvelo-no-such-program");
  ASSERT_GE(found.searched.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(found.searched.end() - 2, found.searched.end()),
            program_lookup::systemFolders());
  EXPECT_NE(std::find(found.searched.begin(), found.searched.end(), "/usr/bin"), found.searched.end());
}

}  // namespace

namespace {

// The desktop's proxy tools, with an ordinary user's search path: the host tells the desktop
// by them without starting any of them.
TEST(ProgramLookup, TheDesktopToolsAreFoundWithAnOrdinaryPath) {
  ScopedEnv path("PATH", "/usr/local/bin:/usr/bin:/bin");
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", std::nullopt);
  ScopedEnv session("DESKTOP_SESSION", std::nullopt);
  for (const char* tool : {"gsettings", "dconf", "kreadconfig5", "kwriteconfig5", "dbus-send"}) {
    const std::string installed = std::string("/usr/bin/") + tool;
    if (::access(installed.c_str(), X_OK) != 0) continue;
    EXPECT_EQ(program_lookup::find(tool).path, installed) << tool;
  }
  if (::access("/usr/bin/gsettings", X_OK) != 0) GTEST_SKIP() << "gsettings is not installed";
  testing::internal::CaptureStdout();
  SystemProxySettings settings;
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(settings.detectDesktopEnvironment(), "GNOME");
}

}  // namespace
