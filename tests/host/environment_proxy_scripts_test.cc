/*
 * Tests the environment proxy scripts that SystemProxySettings writes on desktops without their
 * own proxy settings, and the clearing of inherited proxy variables at start. The fixtures point
 * HOME or XDG_RUNTIME_DIR at temporary folders before building a settings object, so the scripts
 * land somewhere the test can read. A set writes the export script and then the reset script. A
 * reset runs the reset script in a child process, so the host's environment stays as it was. Homes
 * that are missing, shared, linked or owned by another user fall back to a 0700 folder under the
 * runtime directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.h"
#include "host_test_support.h"
#include "runner/environment_proxy_scripts.h"
#include "runner/system_proxy_settings.h"

using corvelo::testing::TempDir;
using host_test::readFile;
using host_test::ScopedEnv;

extern char** environ;

namespace {

const char* kVariables[] = {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy",
                            "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY"};

// The http URL comes from (h, p) and the socks URL from (s, q). setSystemProxy takes the socks
// pair first, so a set with (…, 1088, …, 2022) is matched by setScript(…, 2022, …, 1088).
std::string setScript(const std::string& h, int p, const std::string& s, int q) {
  std::string http = "http://" + h + ":" + std::to_string(p);
  std::string socks = "socks5://" + s + ":" + std::to_string(q);
  return "#!/bin/bash\n\nexport http_proxy=" + http + "\nexport https_proxy=" + http +
         "\nexport ftp_proxy=" + http + "\nexport all_proxy=" + socks +
         "\nexport no_proxy=localhost,127.0.0.1\nexport HTTP_PROXY=" + http +
         "\nexport HTTPS_PROXY=" + http + "\nexport FTP_PROXY=" + http +
         "\nexport ALL_PROXY=" + socks + "\nexport NO_PROXY=localhost,127.0.0.1\n";
}

const std::string kResetScript =
    "#!/bin/bash\n\nunset http_proxy https_proxy ftp_proxy all_proxy no_proxy\n"
    "unset HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY NO_PROXY\n";

// Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and sticky
// bits, so a plain 0755 script compares equal to 0755u.
unsigned modeOf(const std::filesystem::path& path) {
  struct stat info;
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

class EnvironmentScripts : public ::testing::Test {
 protected:
  // The ScopedEnv members are built before this body runs, so the settings object already sees
  // XFCE and the temporary HOME. Its start-up output is captured and thrown away so it cannot leak
  // into a test's own capture.
  EnvironmentScripts()
      : desktop_("XDG_CURRENT_DESKTOP", "XFCE"), home_("HOME", home.path().string()) {
    testing::internal::CaptureStdout();
    settings = std::make_unique<SystemProxySettings>();
    testing::internal::GetCapturedStdout();
  }

  TempDir home;
  std::unique_ptr<SystemProxySettings> settings;

 private:
  ScopedEnv desktop_, home_;
};

TEST_F(EnvironmentScripts, SetWritesBothScriptsAndTellsHowToUseThem) {
  // Both modes must yield the same two scripts: the PAC flag and URL play no part in what the
  // environment scripts contain.
  for (bool usePac : {false, true}) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(settings->setSystemProxy(usePac, "127.0.0.1", 1088, "127.0.0.1", 2022,
                                         "file:///x/auto.pac"));
    std::string out = testing::internal::GetCapturedStdout();
    const std::string set = (home / ".corvel_proxy_env.sh").string();
    const std::string reset = (home / ".corvel_proxy_reset.sh").string();
    EXPECT_EQ(readFile(set), setScript("127.0.0.1", 2022, "127.0.0.1", 1088));
    EXPECT_EQ(readFile(reset), kResetScript);
    EXPECT_EQ(modeOf(set), 0755u);
    EXPECT_EQ(modeOf(reset), 0755u);
    EXPECT_EQ(out, "Environment proxy scripts created at " + set + " and " + reset +
                       "\nTo apply, run: source " + set + "\nTo reset, run: source " + reset +
                       "\n");
    EXPECT_TRUE(settings->isProxySet());
  }
}

TEST_F(EnvironmentScripts, ASecondSetReplacesTheScripts) {
  // A longer earlier file must be replaced whole. Comparing the exact contents shows that no tail
  // of the 5000 bytes is left after the shorter script.
  home.write(".corvel_proxy_env.sh", std::string(5000, '#'));
  settings->setSystemProxy(false, "a", 1, "b", 2, "");
  settings->setSystemProxy(false, "10.0.0.1", 1080, "10.0.0.2", 8080, "");
  EXPECT_EQ(home.read(".corvel_proxy_env.sh"), setScript("10.0.0.2", 8080, "10.0.0.1", 1080));
}

TEST(EnvironmentAtStart, OnlyInheritedVariablesThatNameOurProxyAreCleared) {
  struct Case {
    const char* http;   // for the five http-like variables
    const char* socks;  // all_proxy and ALL_PROXY
    bool cleared;       // ours: removed, with the no-proxy list beside them
  } cases[] = {
      {"http://127.0.0.1:2022", "socks5://127.0.0.1:1088", true},
      {"http://127.0.0.1:3033", "socks5://127.0.0.1:1090", true},  // ports handed in as ours
      {"http://corp.example:8080", "socks5://corp.example:1080", false},
      {"http://127.0.0.1:8080", "socks5://127.0.0.1:9050", false},  // the user's own local proxy
  };
  // From the first case, the defaults match 2022 and 1088. add() accepts 3033 and 1090 as ours
  // too, so the second case is cleared as well.
  desktop_proxy::OurProxy ours = desktop_proxy::OurProxy::defaults();
  ours.add({{3033}, {1090}, {}});
  for (const auto& c : cases) {
    // All ten names get the http value first. The socks and no-proxy names are then overwritten,
    // so each variable ends up with the value its kind would carry.
    for (const char* name : kVariables) setenv(name, c.http, 1);
    for (const char* name : {"all_proxy", "ALL_PROXY"}) setenv(name, c.socks, 1);
    for (const char* name : {"no_proxy", "NO_PROXY"}) setenv(name, "localhost,127.0.0.1", 1);
    // The name differs from HTTP_PROXY by only a suffix and carries our value. Matching must be by
    // exact name, so this variable stays.
    setenv("HTTP_PROXYX", "http://127.0.0.1:2022", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(environment_proxy::clearInheritedVariables(ours), c.cleared);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              c.cleared ? "Environment proxy settings reset manually\n" : "")
        << c.http;
    for (const char* name : kVariables) {
      EXPECT_EQ(std::getenv(name) == nullptr, c.cleared) << c.http << " " << name;
    }
    EXPECT_STREQ(std::getenv("HTTP_PROXYX"), "http://127.0.0.1:2022") << "not a proxy variable";
  }
  // The environment is process-wide and this test has no fixture to restore it, so every name is
  // unset by hand.
  for (const char* name : kVariables) unsetenv(name);
  unsetenv("HTTP_PROXYX");
}

// The reset runs on the call worker while the main loop's libcurl and GLib read the
// environment: it must leave the environment as it is.
TEST_F(EnvironmentScripts, ResetWithoutAScriptLeavesTheEnvironmentUntouched) {
  for (const char* name : kVariables) setenv(name, "http://127.0.0.1:2022", 1);
  std::vector<std::string> before;
  // Each entry is copied as a string before the call. A reset that rewrote, added or reordered
  // entries would then show up in the comparison below.
  for (char** entry = environ; *entry; ++entry) before.emplace_back(*entry);
  char** const table = environ;
  bool reset = false;
  testing::internal::CaptureStdout();
  // resetSystemProxy returns true and prints nothing, even though no reset script exists in the
  // fresh home.
  std::thread worker([&] { reset = settings->resetSystemProxy({{2022}, {1088}, {}}); });
  worker.join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(reset);
  std::vector<std::string> after;
  for (char** entry = environ; *entry; ++entry) after.emplace_back(*entry);
  EXPECT_EQ(environ, table);
  EXPECT_EQ(after, before);
  for (const char* name : kVariables) unsetenv(name);
}

TEST_F(EnvironmentScripts, ResetRunsTheScriptInAChildAndLeavesTheHostAlone) {
  settings->setSystemProxy(false, "127.0.0.1", 1088, "127.0.0.1", 2022, "");
  // The script runs: let it leave a mark as well.
  const auto mark = home / "ran";
  // When the script runs, $0 is its own path, so the mark shows both that it ran and which file
  // ran.
  home.write(".corvel_proxy_reset.sh", kResetScript + "echo \"$0\" > '" + mark.string() + "'\n");
  setenv("http_proxy", "http://kept:1", 1);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(settings->resetSystemProxy());
  const std::string reset = (home / ".corvel_proxy_reset.sh").string();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Environment proxy settings reset using " + reset + "\n");
  EXPECT_EQ(readFile(mark), reset + "\n");
  // The script unset http_proxy only inside its child, so the value set in this process just
  // before the reset survives.
  EXPECT_STREQ(std::getenv("http_proxy"), "http://kept:1");
  EXPECT_FALSE(settings->isProxySet());
  unsetenv("http_proxy");
}

TEST(EnvironmentScriptsHome, AHomeWithBlanksAndQuotesStillRunsTheScript) {
  TempDir base;
  // The blank, both kinds of quote and the command substitution in the path would break or change
  // a command line built by plain text joining. The run shows the path reaches the shell intact.
  const auto home = base / "my home 'x\" $(y)";
  std::filesystem::create_directories(home);
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "UNKNOWN-DESKTOP");
  ScopedEnv session("DESKTOP_SESSION", std::nullopt);
  ScopedEnv homeVar("HOME", home.string());
  // PATH points at a missing folder and DESKTOP_SESSION is unset, so desktop detection finds no
  // tools and reports UNKNOWN, which takes the script path.
  ScopedEnv path("PATH", (base / "nothing").string());  // no gsettings: UNKNOWN
  testing::internal::CaptureStdout();
  SystemProxySettings settings;
  ASSERT_TRUE(settings.setSystemProxy(false, "127.0.0.1", 1, "127.0.0.1", 2, ""));
  { std::ofstream(home / ".corvel_proxy_reset.sh", std::ios::app) << ": > \"$0.ran\"\n"; }
  ASSERT_TRUE(settings.resetSystemProxy());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(settings.desktop(), "UNKNOWN");
  EXPECT_TRUE(std::filesystem::exists(home / ".corvel_proxy_reset.sh.ran")) << out;
}

// The user's own runtime folder in a temporary XDG_RUNTIME_DIR.
class ScriptsWithoutAUsableHome : public ::testing::Test {
 protected:
  ScriptsWithoutAUsableHome()
      : desktop_("XDG_CURRENT_DESKTOP", "XFCE"),
        runtime_("XDG_RUNTIME_DIR", runtime.path().string()) {}
  std::filesystem::path own() const { return runtime / "corvelo"; }
  // Sets and then resets through a fresh object; true when the scripts went to the own folder.
  bool scriptsGoToTheOwnFolder() {
    testing::internal::CaptureStdout();
    SystemProxySettings settings;
    // setEnvironmentProxy is called directly, so only the script writing is tested, not the
    // desktop-specific branch of setSystemProxy.
    bool set = settings.setEnvironmentProxy(false, "127.0.0.1", 1088, "127.0.0.1", 2022, "");
    testing::internal::GetCapturedStdout();
    return set &&
           readFile(own() / ".corvel_proxy_env.sh") ==
               setScript("127.0.0.1", 2022, "127.0.0.1", 1088) &&
           readFile(own() / ".corvel_proxy_reset.sh") == kResetScript;
  }
  TempDir runtime;

 private:
  ScopedEnv desktop_, runtime_;
};

TEST_F(ScriptsWithoutAUsableHome, WithoutHomeTheScriptsGoToTheUsersOwnFolder) {
  ScopedEnv homeVar("HOME", std::nullopt);
  EXPECT_TRUE(scriptsGoToTheOwnFolder());
  struct stat info;
  // lstat is used so that a link at the folder's place would not report its target's mode.
  ASSERT_EQ(lstat(own().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(ScriptsWithoutAUsableHome, AHomeOthersMayWriteToOrALinkIsNotUsed) {
  TempDir base;
  std::filesystem::create_directories(base / "shared");
  std::filesystem::permissions(base / "shared", std::filesystem::perms(0777));
  std::filesystem::create_directories(base / "real");
  std::filesystem::create_directory_symlink(base / "real", base / "link");
  // Giving a folder to another uid needs root. Without it the foreign case is left out of the
  // loop, and the test is marked skipped only after the other cases have run.
  const bool foreign = host_test::mayGiveFilesAway();
  if (foreign) {
    std::filesystem::create_directories(base / "foreign");
    ASSERT_EQ(chown((base / "foreign").c_str(), 65534, 65534), 0);
  }
  for (const char* home : {"shared", "link", "foreign", "missing"}) {
    if (!foreign && std::string(home) == "foreign") continue;
    ScopedEnv homeVar("HOME", (base / home).string());
    // The own folder is removed before each case, so every case has to create it again rather than
    // reuse the previous case's scripts.
    std::filesystem::remove_all(own());
    EXPECT_TRUE(scriptsGoToTheOwnFolder()) << home;
    EXPECT_FALSE(std::filesystem::exists(base / home / ".corvel_proxy_reset.sh")) << home;
  }
  // Nothing reached the link's target either, so the link was not followed into real.
  EXPECT_FALSE(std::filesystem::exists(base / "real" / ".corvel_proxy_reset.sh"));
  if (!foreign) GTEST_SKIP() << host_test::kNeedsRoot;
}

TEST_F(ScriptsWithoutAUsableHome, APlantedFileAtTheOldTmpScriptPathIsNeverRun) {
  const std::filesystem::path planted = "/tmp/.corvel_proxy_reset.sh";
  // An existing file there is not ours to overwrite or remove.
  if (std::filesystem::exists(planted)) GTEST_SKIP() << planted << " exists already";
  const auto mark = runtime / "planted-script-ran";
  std::ofstream(planted) << "#!/bin/sh\ntouch '" << mark.string() << "'\n";
  ScopedEnv homeVar("HOME", std::nullopt);
  testing::internal::CaptureStdout();
  SystemProxySettings settings;
  EXPECT_TRUE(settings.resetSystemProxy());
  const std::string out = testing::internal::GetCapturedStdout();
  // The planted file is removed before the checks, so a failing expectation still leaves /tmp
  // clean.
  std::filesystem::remove(planted);
  EXPECT_FALSE(std::filesystem::exists(mark));
  EXPECT_EQ(out.find("reset using"), std::string::npos) << out;
}

TEST_F(ScriptsWithoutAUsableHome, AResetScriptThatIsALinkIsNotRun) {
  ScopedEnv homeVar("HOME", std::nullopt);
  ASSERT_TRUE(scriptsGoToTheOwnFolder());
  const auto mark = runtime / "ran";
  std::ofstream(runtime / "elsewhere.sh") << "touch '" << mark.string() << "'\n";
  std::filesystem::remove(own() / ".corvel_proxy_reset.sh");
  // The reset script is swapped for a link to a script that would leave a mark.
  std::filesystem::create_symlink(runtime / "elsewhere.sh", own() / ".corvel_proxy_reset.sh");
  testing::internal::CaptureStdout();
  SystemProxySettings settings;
  settings.resetSystemProxy();
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(std::filesystem::exists(mark));
  // Nor is a set written through it.
  EXPECT_FALSE(settings.setEnvironmentProxy(false, "h", 1, "h", 2, ""));
  // The link's target keeps its exact contents, so the refused set wrote nothing through it.
  EXPECT_EQ(readFile(runtime / "elsewhere.sh"), "touch '" + mark.string() + "'\n");
}

TEST(EnvironmentScriptsHome, AResetScriptThatCannotBeMadeFailsTheSetAndKeepsTheState) {
  TempDir base;
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "XFCE");
  ScopedEnv home("HOME", base.path().string());
  testing::internal::CaptureStdout();
  SystemProxySettings settings;
  testing::internal::GetCapturedStdout();
  // Only the reset script cannot be made: the set script stays written.
  std::filesystem::create_directories(base / ".corvel_proxy_reset.sh");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(settings.setSystemProxy(false, "127.0.0.1", 1, "127.0.0.1", 2, ""));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error setting environment proxy: Failed to create proxy reset script\n");
  EXPECT_TRUE(std::filesystem::exists(base / ".corvel_proxy_env.sh"));
  // The failed set leaves isProxySet false, even though one script was written.
  EXPECT_FALSE(settings.isProxySet());

  std::filesystem::create_directories(base / ".corvel_proxy_env.sh.d");
  std::filesystem::remove(base / ".corvel_proxy_env.sh");
  // The export script's path is turned into a directory while the reset path is still one too. The
  // error names the export script, which shows that its write is the one attempted first.
  std::filesystem::rename(base / ".corvel_proxy_env.sh.d", base / ".corvel_proxy_env.sh");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(settings.setSystemProxy(false, "127.0.0.1", 1, "127.0.0.1", 2, ""));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error setting environment proxy: Failed to create proxy environment script\n");
}

}  // namespace
