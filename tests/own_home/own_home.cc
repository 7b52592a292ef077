// Gives every test process a home of its own inside the test run's sandbox.
//
// ctest runs each test as its own process, many at once, and they all start with the
// sandbox's one HOME. Whatever the app keeps in its support, config, cache or runtime folders
// (settings, notebooks, records of what was lost, locks) would then be shared by tests that
// run side by side, and one test's run could change what another reads. Set before main and
// before GLib reads the environment, so every folder the app asks for is this process's own.
// Outside a sandboxed run (no CORVELO_TEST_SANDBOX) nothing changes.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::perror(what.c_str());
  std::abort();
}

// Makes `below` and the folders above it inside `home`, private to this user.
std::string makeFolders(const std::string& home, const std::string& below) {
  std::string path = home;
  for (size_t from = 1; from <= below.size();) {
    const size_t end = std::min(below.find('/', from), below.size());
    path = home + below.substr(0, end);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) fail(path);
    from = end + 1;
  }
  return path;
}

__attribute__((constructor(101))) void takeOwnHome() {
  const char* sandbox = std::getenv("CORVELO_TEST_SANDBOX");
  if (!sandbox || !*sandbox) return;
  const std::string homes = std::string(sandbox) + "/homes";
  if (::mkdir(homes.c_str(), 0700) != 0 && errno != EEXIST) fail(homes);
  std::string home = homes + "/XXXXXX";
  if (!::mkdtemp(home.data())) fail(home);
  const struct {
    const char* variable;
    const char* below;
  } folders[] = {{"XDG_CONFIG_HOME", "/.config"},
                 {"XDG_DATA_HOME", "/.local/share"},
                 {"XDG_CACHE_HOME", "/.cache"},
                 {"XDG_RUNTIME_DIR", "/run"}};
  for (const auto& folder : folders)
    ::setenv(folder.variable, makeFolders(home, folder.below).c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
