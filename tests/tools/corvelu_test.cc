// The built corvelu: its configuration, a real minidlnad serving a folder on loopback, and its
// refusals.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.h"
#include "tests/tools/child_process.h"
#include "tests/tools/curl_fetch.h"
#include "tests/tools/dlna_browse.h"
#include "tools/corvelu/media_options.h"
#include "tools/corvelu/minidlna_config.h"
#include "corvelo_build_paths.h"

namespace {

using namespace corvelo::testing;

// The search path of an ordinary user's session on Debian: minidlnad's /usr/sbin is not on it.
constexpr const char* kOrdinaryPath = "/usr/local/bin:/usr/bin:/bin";

// lstat reads a symbolic link itself, not its target. The mask keeps the permission bits plus
// setuid, setgid and sticky, so 0700 is compared against exactly those. A failed call is recorded
// and yields 0.
unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The plugin lives under plugins/ in the build's binary directory.
std::string corvelu_path() {
  return std::string(CORVELO_BIN_DIR) + "/plugins/corvelu";
}

// Fetches without any proxy, retrying while the server is still starting (bounded).
FetchResult fetch_direct_when_up(const std::string& url) {
  // There are at most 100 tries, 50 ms apart, about five seconds in all. The last result is
  // returned even while still failing, so the caller's check shows its status and curl code.
  FetchResult r;
  for (int attempt = 0; attempt < 100; ++attempt) {
    r = fetch(url, {""});
    if (r.curl_code == CURLE_OK && r.status == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return r;
}

TEST(CorveluConfig, DerivesAStableUuidAndWritesEveryFolder) {
  const std::string a = corvelu::device_uuid("machine-a");
  EXPECT_EQ(a, corvelu::device_uuid("machine-a"));
  EXPECT_NE(a, corvelu::device_uuid("machine-b"));
  // The third group starts with 5 and the fourth with 8, 9, a or b, the form of a version-5,
  // name-based UUID in lowercase text.
  EXPECT_TRUE(std::regex_match(
      a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << a;
  corvelu::MediaOptions o;
  o.device_name = "Den - Corvelo";
  o.share_path = "/srv/media";
  o.server_port = 8300;
  o.device_id = "machine-a";
  // Each option becomes a key=value line, and the db and log folders sit under the given cache
  // folder.
  const std::string text = corvelu::minidlna_config_text(o, "/c/corvelu");
  for (const char* line : {"port=8300\n", "friendly_name=Den - Corvelo\n", "media_dir=/srv/media\n",
                           "db_dir=/c/corvelu/db\n", "log_dir=/c/corvelu/log\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_NE(text.find("uuid=" + a + "\n"), std::string::npos);
}

TEST(CorveluConfig, RefusesControlCharactersAndBadOptions) {
  // A newline, carriage return or tab in a value could add lines to the key=value config, as
  // "media_dir=/etc" tries, so each is refused. So are port 0, a non-numeric port, language 2, an
  // unknown option and a missing value.
  const std::vector<std::vector<std::string>> bad = {{"--devicename", "Name\nmedia_dir=/etc"},
                                                     {"--sharepath", "/tmp\r"},
                                                     {"--deviceid", "a\tb"},
                                                     {"--serverport", "0"},
                                                     {"--serverport", "port"},
                                                     {"--language", "2"},
                                                     {"--other", "x"},
                                                     {"--devicename"}};
  for (const auto& args : bad)
    EXPECT_THROW(corvelu::parse_media_options(args), std::invalid_argument) << args[0];
  // Unset options take defaults: server_port becomes 8200, and language 0 leaves language_cn
  // false.
  auto o = corvelu::parse_media_options({"--devicename", "Name", "--language", "0"});
  EXPECT_EQ(o.device_name, "Name");
  EXPECT_FALSE(o.language_cn);
  EXPECT_EQ(o.server_port, 8200);
}

TEST(CorveluRun, ServesTheFolderUnderTheGivenNameUntilSigterm) {
  // curl needs its global setup before the fetches below.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  TempDir dir;
  dir.write("media/clip.wav", tinyWavFile());
  // As an earlier version left its folder: open to others, with a log they could read.
  std::filesystem::create_directories(dir / "cache/corvelu/log");
  dir.write("cache/corvelu/log/minidlna.log", "old run\n");
  // The folders and the old log are loosened to 0755 and 0644 first. The checks below then show
  // corvelu tightening permissions it finds, not only setting them on new files.
  for (const char* folder : {"cache/corvelu", "cache/corvelu/log"})
    std::filesystem::permissions(dir / folder, std::filesystem::perms(0755));
  std::filesystem::permissions(dir / "cache/corvelu/log/minidlna.log",
                               std::filesystem::perms(0644));
  const int port = free_port();
  // PATH is cut to kOrdinaryPath, and XDG_CACHE_HOME puts corvelu's folder under the temp dir.
  // Output goes to corvelu.out, which failure messages print.
  ChildProcess p({corvelu_path(), "--devicename", "Living Room - Corvelo", "--sharepath",
                  (dir / "media").string(), "--serverport", std::to_string(port), "--deviceid",
                  "device-1234", "--language", "0"},
                 {{"XDG_CACHE_HOME", (dir / "cache").string()}, {"PATH", kOrdinaryPath}},
                 dir / "corvelu.out");
  // An open port does not yet mean the description is served, so the fetch below still retries.
  ASSERT_TRUE(wait_for_port(port, std::chrono::seconds(10))) << p.output();
  auto r = fetch_direct_when_up("http://127.0.0.1:" + std::to_string(port) + "/rootDesc.xml");
  EXPECT_EQ(r.status, 200) << p.output();
  EXPECT_NE(r.body.find("<friendlyName>Living Room - Corvelo</friendlyName>"), std::string::npos)
      << r.body;
  // The UUID in the description is the one device_uuid derives from the given device id.
  EXPECT_NE(r.body.find("uuid:" + corvelu::device_uuid("device-1234")), std::string::npos)
      << r.body;
  // A control point finds the content directory and, once the folder is indexed, the file.
  const auto control = contentDirectoryControlUrl(port);
  ASSERT_TRUE(control) << r.body;
  std::vector<DlnaItem> items;
  // Indexing runs after startup, so browsing is repeated up to 100 times, 100 ms apart, until an
  // item appears.
  for (int attempt = 0; attempt < 100 && items.empty(); ++attempt) {
    items = browseAllItems(port, *control);
    if (items.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(items.empty()) << p.output();
  // The title is the file name without its extension, and the resource URL returns the file byte
  // for byte.
  EXPECT_EQ(items[0].title, "clip");
  auto media = fetch_direct_when_up(items[0].resourceUrl);
  EXPECT_EQ(media.body, tinyWavFile()) << items[0].resourceUrl;
  const std::string conf = dir.read("cache/corvelu/minidlna.conf");
  EXPECT_NE(conf.find("media_dir=" + (dir / "media").string() + "\n"), std::string::npos) << conf;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "cache/corvelu/db"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "cache/corvelu/log"));
  // The index names the shared files and the log the clients: the user's alone.
  for (const char* folder : {"cache/corvelu", "cache/corvelu/db", "cache/corvelu/log"})
    EXPECT_EQ(modeOf(dir / folder), 0700u) << folder;
  // The files inside are 0600 as well, including the log that existed before the run.
  for (const char* file : {"cache/corvelu/minidlna.conf", "cache/corvelu/db/files.db",
                           "cache/corvelu/log/minidlna.log"})
    EXPECT_EQ(modeOf(dir / file), 0600u) << file;

  // SIGTERM must end corvelu with status 0 and free the port. A zero timeout makes wait_for_port a
  // single check.
  p.signal(SIGTERM);
  auto status = p.wait_exit(std::chrono::seconds(10));
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status)) << p.output();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << p.output();
  EXPECT_FALSE(wait_for_port(port, std::chrono::milliseconds(0)));
}

TEST(CorveluRun, MediaServerEndsWhenCorveluIsKilled) {
  TempDir dir;
  std::filesystem::create_directories(dir / "media");
  const int port = free_port();
  ChildProcess p({corvelu_path(), "--sharepath", (dir / "media").string(), "--serverport",
                  std::to_string(port)},
                 {{"XDG_CACHE_HOME", (dir / "cache").string()}, {"PATH", kOrdinaryPath}},
                 dir / "corvelu.out");
  ASSERT_TRUE(wait_for_port(port, std::chrono::seconds(10))) << p.output();
  // SIGKILL gives corvelu no chance to stop its child itself.
  p.signal(SIGKILL);
  ASSERT_TRUE(p.wait_exit(std::chrono::seconds(5)));
  // minidlnad gets SIGTERM from the kernel when its parent dies, and lets go of the port.
  bool closed = false;
  // Up to 500 checks, 10 ms apart, about five seconds, wait for the port to close.
  for (int i = 0; i < 500 && !closed; ++i) {
    closed = !wait_for_port(port, std::chrono::milliseconds(0));
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(closed);
}

TEST(CorveluRun, RefusesAMissingFolderAndControlCharacters) {
  TempDir dir;
  // The folder name holds a newline followed by a config key, and link is a plainly named symlink
  // to it. Refusing link therefore shows that the check looks at where the link leads, not at its
  // own name.
  std::filesystem::create_directories(dir / "evil\nmedia_dir=");
  std::filesystem::create_directory_symlink(dir / "evil\nmedia_dir=", dir / "link");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--sharepath", (dir / "missing").string()}, "share path is not an existing folder"},
      {{"--sharepath", (dir / "link").string()}, "share path holds a control character"},
      {{"--sharepath", dir.path().string(), "--devicename", "A\nmedia_dir=/"},
       "option --devicename holds a control character"},
      {{"--sharepath", dir.path().string(), "--deviceid", std::string("x\x1b")},
       "option --deviceid holds a control character"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {corvelu_path()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess p(argv, {{"XDG_CACHE_HOME", (dir / "cache").string()}}, dir / "out");
    auto status = p.wait_exit(std::chrono::seconds(5));
    ASSERT_TRUE(status) << c.message;
    // A refusal exits with status 2 and prints its reason after "corvelu: ". The cache folder is
    // shared by all cases, so no case may leave a config behind.
    EXPECT_EQ(WEXITSTATUS(*status), 2) << c.message;
    EXPECT_NE(p.output().find("corvelu: " + c.message), std::string::npos) << p.output();
    EXPECT_FALSE(std::filesystem::exists(dir / "cache/corvelu/minidlna.conf"));
  }
}

}  // namespace
