#include "runner/system_proxy_settings.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "common/program_lookup.h"
#include "runner/http_file_server.h"
#include "runner/proxy_start_failure.h"

extern char** environ;

namespace {

constexpr const char* kKdeGroup = "Proxy Settings";
// KDE reads its proxy settings from this file; without it the tools use their own default file.
constexpr const char* kKdeFile = "kioslaverc";

// kwriteconfig of one key of KDE's proxy group.
std::vector<std::string> kdeWrite(const std::string& key, const std::string& value) {
  return {"--file", kKdeFile, "--group", kKdeGroup, "--key", key, value};
}

bool contains(const char* text, const char* word) {
  return std::string(text).find(word) != std::string::npos;
}

// The tool's output less its trailing line end.
std::string withoutLineEnd(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// Owns the spawn attributes so that every path releases them.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

// A tool that ran out of time: it is killed and counts as one that failed.
void stopOverdue(pid_t pid, const std::string& program) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
  }
  std::cerr << program << " did not end in time and was stopped" << std::endl;
}

// A desktop tool's process told to the watch while it runs. Spawning returns once the tool
// runs its own executable (a script's is its interpreter), which is what the record names.
class ToolOnRecord {
 public:
  ToolOnRecord(const SystemProxySettings::ToolWatch& watch, pid_t pid, const std::string& path)
      : watch_(watch), pid_(pid) {
    if (!watch_) return;
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    executable_ = error ? path : exe.string();
    watch_(pid_, executable_, true);
  }
  ~ToolOnRecord() {
    if (watch_) watch_(pid_, executable_, false);
  }
  ToolOnRecord(const ToolOnRecord&) = delete;
  ToolOnRecord& operator=(const ToolOnRecord&) = delete;

 private:
  const SystemProxySettings::ToolWatch& watch_;
  pid_t pid_;
  std::string executable_;
};

// The name the user knows a tool by.
std::string toolName(const std::string& program) {
  return program.substr(program.find_last_of('/') + 1);
}

}  // namespace

SystemProxySettings::SystemProxySettings() {
  desktopEnvironment = detectDesktopEnvironment();
  std::cout << "Detected desktop environment: " << desktopEnvironment << std::endl;
}

SystemProxySettings::~SystemProxySettings() {
  // Past the deadline no tool may run: the reset would only fail.
  if (holdsOurs() && Clock::now() < toolDeadline.load()) {
    try {
      resetSystemProxy();
    } catch (const std::exception& error) {
      std::cerr << "Failed to reset proxy in destructor: " << error.what() << std::endl;
    }
  }
  stopPacServer();
}

std::string SystemProxySettings::detectDesktopEnvironment() {
  if (const char* current = std::getenv("XDG_CURRENT_DESKTOP")) {
    if (contains(current, "GNOME")) return "GNOME";
    if (contains(current, "KDE")) return "KDE";
    if (contains(current, "XFCE")) return "XFCE";
  }
  if (const char* session = std::getenv("DESKTOP_SESSION")) {
    if (contains(session, "gnome")) return "GNOME";
    if (contains(session, "kde")) return "KDE";
    if (contains(session, "xfce")) return "XFCE";
  }
  // Found where runProgram would find it; no child process is needed to tell.
  auto installed = [](const char* tool) { return program_lookup::find(tool).found(); };
  if (installed("gsettings")) return "GNOME";
  if (installed("kwriteconfig5") || installed("kwriteconfig6")) return "KDE";
  return "UNKNOWN";
}

bool SystemProxySettings::ToolRun::succeeded() const {
  return end == End::Exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void SystemProxySettings::stopToolsBy(Clock::time_point deadline) {
  Clock::time_point current = toolDeadline.load();
  while (deadline < current && !toolDeadline.compare_exchange_weak(current, deadline)) {
  }
}

SystemProxySettings::ToolRun SystemProxySettings::runProgram(
    const std::string& program, const std::vector<std::string>& arguments, std::string* output) {
  auto deadlineNow = [this] { return toolDeadline.load(); };
  ToolRun run;
  if (Clock::now() >= deadlineNow()) {
    std::cerr << program << " was not run: no time is left for the desktop tools" << std::endl;
    return run;
  }
  // Also beyond PATH, in the system folders an ordinary user's PATH lacks.
  const program_lookup::Found found = program_lookup::find(program);
  if (!found.found()) return run;
  // Standard output always comes through the pipe, so that a tool that hangs can be waited for
  // with a time limit.
  int pipeFds[2] = {-1, -1};
  if (::pipe2(pipeFds, O_CLOEXEC) == -1) throw std::runtime_error("popen() failed!");
  auto closePipe = [&] {
    for (int& fd : pipeFds) {
      if (fd != -1) ::close(fd);
      fd = -1;
    }
  };

  SpawnActions spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, pipeFds[1], STDOUT_FILENO);
  if (!output) {
    posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int error =
      ::posix_spawn(&pid, found.path.c_str(), &spawn.actions, nullptr, argv.data(), environ);
  if (error != 0) {
    closePipe();
    // No child process could be made at all; a program that cannot be executed is like a tool
    // that is missing.
    if (error == EAGAIN || error == ENOMEM) throw std::runtime_error("popen() failed!");
    return run;
  }
  ::close(pipeFds[1]);
  pipeFds[1] = -1;
  // On record from here until it has been reaped (every return below).
  const ToolOnRecord onRecord(toolWatch, pid, found.path);

  const Clock::time_point limit = Clock::now() + kToolTimeLimit;
  // Waits in short slices, so that a deadline brought closer while the tool runs stops it.
  constexpr std::chrono::milliseconds kSlice{50};
  auto millisLeft = [&] {
    const Clock::time_point end = std::min(deadlineNow(), limit);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, kSlice.count()));
  };
  auto overdue = [&] { return Clock::now() >= std::min(deadlineNow(), limit); };
  bool timedOut = false;
  char buffer[4096];
  for (;;) {
    pollfd readable{pipeFds[0], POLLIN, 0};
    int ready = ::poll(&readable, 1, millisLeft());
    if (ready == 0) {
      if (!overdue()) continue;
      timedOut = true;
      break;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    ssize_t n = ::read(pipeFds[0], buffer, sizeof(buffer));
    if (n > 0) {
      if (output) output->append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  closePipe();
  // Its output is closed; the end follows at once, unless it hangs.
  while (!timedOut) {
    const pid_t ended = ::waitpid(pid, &run.status, WNOHANG);
    if (ended == pid) {
      run.end = ToolRun::End::Exited;
      return run;
    }
    if (ended == -1 && errno != EINTR) return run;
    timedOut = overdue();
    if (!timedOut) ::usleep(1000);
  }
  stopOverdue(pid, program);
  run.end = ToolRun::End::TimedOut;
  return run;
}

std::string SystemProxySettings::executeCommand(const std::string& program,
                                                const std::vector<std::string>& arguments) {
  std::string output;
  runProgram(program, arguments, &output);
  return output;
}

std::string SystemProxySettings::readTool(const std::string& program,
                                          const std::vector<std::string>& arguments) {
  std::string output;
  const ToolRun run = runProgram(program, arguments, &output);
  // A read that failed, hung or never ran tells nothing of what the desktop holds.
  if (!run.succeeded()) {
    noteFailure(program, run);
    throw std::runtime_error(program + " could not read the desktop's proxy setting");
  }
  return output;
}

bool SystemProxySettings::runTool(const std::string& program,
                                  const std::vector<std::string>& arguments) {
  return runProgram(program, arguments, nullptr).succeeded();
}

void SystemProxySettings::noteFailure(const std::string& tool, const ToolRun& run) {
  if (failure) return;
  Failure::Kind kind = Failure::Kind::Refused;
  if (run.end == ToolRun::End::TimedOut) kind = Failure::Kind::TimedOut;
  if (run.end == ToolRun::End::NotRun) kind = Failure::Kind::NotRun;
  failure = Failure{kind, toolName(tool)};
}

void SystemProxySettings::noteRefusal(const std::string& writer) {
  if (!failure) failure = Failure{Failure::Kind::Refused, writer};
}

bool SystemProxySettings::setSystemProxy(bool usePac, const std::string& socksHost, int socksPort,
                                         const std::string& httpHost, int httpPort,
                                         const std::string& pacUrl) {
  bool done = false;
  failure.reset();
  try {
    if (desktopEnvironment == "GNOME") {
      done = setGnomeProxy(usePac, socksHost, socksPort, httpHost, httpPort, pacUrl);
    } else if (desktopEnvironment == "KDE") {
      done = setKdeProxy(usePac, socksHost, socksPort, httpHost, httpPort, pacUrl);
    } else {
      done = setEnvironmentProxy(usePac, socksHost, socksPort, httpHost, httpPort, pacUrl);
    }
  } catch (const std::exception& error) {
    std::cerr << "Error setting system proxy: " << error.what() << std::endl;
    return false;
  }
  if (done) {
    proxySet = true;
    failure.reset();
  }
  return done;
}

void SystemProxySettings::remember(const desktop_proxy::OurProxy& proxy) {
  // While a set is in force, what an earlier one wrote may still be in keys this one leaves.
  if (!proxySet) givenProxy = {};
  givenProxy.add(proxy);
}

desktop_proxy::OurProxy SystemProxySettings::knownOurs() const {
  desktop_proxy::OurProxy ours = givenProxy;
  ours.add(leftover);
  return ours;
}

bool SystemProxySettings::resetSystemProxy(const desktop_proxy::OurProxy& also) {
  desktop_proxy::OurProxy ours = knownOurs();
  ours.add(also);
  bool done = false;
  failure.reset();
  wrote = false;
  try {
    // Nothing of ours runs after a reset, so nothing may be served either.
    stopPacServer();
    if (!proxySet && ours.empty()) {
      // Nothing this host or a record set: whatever the desktop names is the user's, and no
      // tool needs to look.
      done = true;
    } else if (desktopEnvironment == "GNOME") {
      done = resetGnomeProxy(ours);
    } else if (desktopEnvironment == "KDE") {
      done = resetKdeProxy(ours);
    } else {
      done = resetEnvironmentProxy(ours);
    }
  } catch (const std::exception& error) {
    std::cerr << "Error resetting system proxy: " << error.what() << std::endl;
    return false;
  }
  if (done) {
    // Put back: what the desktop names from now on is the user's.
    proxySet = false;
    givenProxy = {};
    leftover = {};
    failure.reset();
  }
  return done;
}

std::string SystemProxySettings::pacAddress(const std::string& pacUrl) {
  const std::string scheme = "file://";
  if (pacUrl.rfind(scheme, 0) != 0) return pacUrl;
  if (!pacServer) pacServer = std::make_unique<HttpFileServer>();
  const std::string path = pacUrl.substr(scheme.size());
  int port = 0;
  try {
    port = pacServer->start(path, pacServerPort);
  } catch (const std::system_error& error) {
    // Another program holds the usual port: serve on a free one and name that to the desktop.
    if (error.code().value() != EADDRINUSE || pacServerPort == 0) throw;
    port = pacServer->start(path, 0);
    std::cout << "PAC port " << pacServerPort << " is in use, serving the PAC file on port " << port
              << std::endl;
  }
  return desktop_proxy::pacAddressFor(port);
}

void SystemProxySettings::stopPacServer() {
  if (!pacServer) return;
  pacServer->stop();
  pacServer.reset();
}

desktop_proxy::OurProxy SystemProxySettings::ownEndpoints(int httpPort, int socksPort) const {
  desktop_proxy::OurProxy own{{httpPort}, {socksPort}, {}};
  // A PAC server of the user's own on that port is theirs; our own is not serving yet.
  const bool served = pacServer && pacServer->isRunning();
  if (served || !proxy_start_failure::portInUse({{"127.0.0.1", pacServerPort}}))
    own.pacAddresses.push_back(desktop_proxy::pacAddressFor(pacServerPort));
  return own;
}

std::string SystemProxySettings::beginSet(bool pac, int httpPort, int socksPort,
                                          const std::string& pacUrl,
                                          const std::function<desktop_proxy::Setting()>& read,
                                          bool (*namesOurs)(const desktop_proxy::Setting&,
                                                            const desktop_proxy::OurProxy&)) {
  if (!proxySet) {
    desktop_proxy::Setting current = read();
    // Our own endpoint named with no record that tells of it: a put-back takes it away too.
    const desktop_proxy::OurProxy own = ownEndpoints(httpPort, socksPort);
    if (namesOurs(current, own)) countAsOurs(own);
    saveBeforeSet(current, namesOurs(current, knownOurs()));
  }
  const std::string address = pac ? pacAddress(pacUrl) : "";
  const desktop_proxy::OurProxy before = givenProxy;
  remember({{httpPort},
            {socksPort},
            pac ? std::vector<std::string>{address} : std::vector<std::string>{}});
  if (const std::string unrecorded = beforeWrites ? beforeWrites() : ""; !unrecorded.empty()) {
    // Nothing is written, so nothing of this set is ours to put back.
    givenProxy = before;
    failure = Failure{Failure::Kind::NotRecorded, "", unrecorded};
    throw std::runtime_error("the desktop proxy cannot be put on record: " + unrecorded);
  }
  return address;
}

void SystemProxySettings::saveBeforeSet(desktop_proxy::Setting current, bool namesOurs) {
  // While a set of ours is in force the desktop holds our values, not the user's.
  if (proxySet || namesOurs) return;
  saved = std::move(current);
}

desktop_proxy::Setting SystemProxySettings::readGnome() {
  desktop_proxy::Setting setting;
  for (const auto& key : desktop_proxy::gnomeKeys()) {
    auto [schema, name] = desktop_proxy::gnomeSchemaAndKey(key);
    setting.emplace_back(key, withoutLineEnd(readTool("gsettings", {"get", schema, name})));
  }
  return setting;
}

desktop_proxy::Setting SystemProxySettings::readKde() {
  desktop_proxy::Setting setting;
  for (const auto& key : desktop_proxy::kdeKeys()) {
    setting.emplace_back(
        key, withoutLineEnd(readTool(kdeTool("kreadconfig"),
                                     {"--file", kKdeFile, "--group", kKdeGroup, "--key", key})));
  }
  return setting;
}

bool SystemProxySettings::writeGnome(const std::string& key, const std::string& value) {
  auto [schema, name] = desktop_proxy::gnomeSchemaAndKey(key);
  const ToolRun run = runProgram("gsettings", {"set", schema, name, value}, nullptr);
  if (run.succeeded()) return true;
  std::cerr << "gsettings could not set " << key << std::endl;
  noteFailure("gsettings", run);
  return false;
}

bool SystemProxySettings::writeKde(const std::string& key, const std::string& value) {
  const std::string tool = kdeTool("kwriteconfig");
  const ToolRun run = runProgram(tool, kdeWrite(key, value), nullptr);
  if (run.succeeded()) return true;
  std::cerr << tool << " could not set " << key << std::endl;
  noteFailure(tool, run);
  return false;
}

std::string SystemProxySettings::kdeTool(const std::string& stem) {
  const std::string plasma5 = stem + "5", plasma6 = stem + "6";
  if (program_lookup::find(plasma5).found()) return plasma5;
  if (program_lookup::find(plasma6).found()) return plasma6;
  return plasma5 + " or " + plasma6;
}

bool SystemProxySettings::setGnomeProxy(bool usePac, const std::string& socksHost, int socksPort,
                                        const std::string& httpHost, int httpPort,
                                        const std::string& pacUrl) {
  try {
    const bool pac = usePac && !pacUrl.empty();
    const std::string address = beginSet(
        pac, httpPort, socksPort, pacUrl, [this] { return readGnome(); },
        desktop_proxy::gnomeNamesOurs);
    // The mode comes last: until it is written, the desktop still uses the user's proxy.
    bool written = true;
    if (pac) {
      written &= writeGnome("org.gnome.system.proxy autoconfig-url", address);
      // dconf is a second road to the same key; gsettings decides, so its failure is no failure.
      runTool("dconf", {"write", "/system/proxy/mode", "'auto'"});
      written &= writeGnome("org.gnome.system.proxy mode", "auto");
    } else {
      const std::string http = std::to_string(httpPort), socks = std::to_string(socksPort);
      written &= writeGnome("org.gnome.system.proxy.http host", httpHost);
      written &= writeGnome("org.gnome.system.proxy.http port", http);
      written &= writeGnome("org.gnome.system.proxy.https host", httpHost);
      written &= writeGnome("org.gnome.system.proxy.https port", http);
      written &= writeGnome("org.gnome.system.proxy.socks host", socksHost);
      written &= writeGnome("org.gnome.system.proxy.socks port", socks);
      written &= writeGnome("org.gnome.system.proxy.http enabled", "true");
      runTool("dconf", {"write", "/system/proxy/mode", "'manual'"});
      written &= writeGnome("org.gnome.system.proxy mode", "manual");
    }
    // A desktop that refuses a write may still exit 0; only what it holds now counts.
    if (!written || !desktop_proxy::gnomeNamesOurs(readGnome(), givenProxy)) {
      throw std::runtime_error("the desktop did not take the proxy setting");
    }
    return true;
  } catch (const std::exception& error) {
    std::cerr << "Error setting GNOME proxy: " << error.what() << std::endl;
    noteRefusal("gsettings");
    return false;
  }
}

bool SystemProxySettings::resetGnomeProxy(const desktop_proxy::OurProxy& ours) {
  try {
    // Key by key, the saved values go back as the tool printed them (gsettings reads its GVariant
    // text back); a key the user changed meanwhile no longer holds ours and stays.
    desktop_proxy::Setting writes = desktop_proxy::gnomePutBack(readGnome(), saved, ours);
    if (writes.empty()) {
      std::cout << "Desktop proxy settings are not this host's: left as they are" << std::endl;
      return true;
    }
    wrote = true;
    for (const auto& [key, value] : writes) writeGnome(key, value);
    // A desktop that refuses a write may still exit 0; only what it holds now counts.
    if (!desktop_proxy::gnomePutBack(readGnome(), saved, ours).empty()) {
      throw std::runtime_error("the desktop kept this host's proxy");
    }
    return true;
  } catch (const std::exception& error) {
    std::cerr << "Error resetting GNOME proxy: " << error.what() << std::endl;
    noteRefusal("gsettings");
    return false;
  }
}

bool SystemProxySettings::setKdeProxy(bool usePac, const std::string& socksHost, int socksPort,
                                      const std::string& httpHost, int httpPort,
                                      const std::string& pacUrl) {
  try {
    const bool pac = usePac && !pacUrl.empty();
    const std::string address = beginSet(
        pac, httpPort, socksPort, pacUrl, [this] { return readKde(); },
        desktop_proxy::kdeNamesOurs);
    // ProxyType comes last: until it is written, KIO still uses the user's proxy.
    bool written = true;
    if (pac) {
      written &= writeKde("Proxy Config Script", address);
      written &= writeKde("ProxyType", "2");
    } else {
      const std::string http = "http://" + httpHost + ":" + std::to_string(httpPort);
      written &= writeKde("httpProxy", http);
      written &= writeKde("httpsProxy", http);
      written &= writeKde("socksProxy", "socks://" + socksHost + ":" + std::to_string(socksPort));
      written &= writeKde("ProxyType", "1");
    }
    notifyKde();
    if (!written || !desktop_proxy::kdeNamesOurs(readKde(), givenProxy)) {
      throw std::runtime_error("the desktop did not take the proxy setting");
    }
    return true;
  } catch (const std::exception& error) {
    std::cerr << "Error setting KDE proxy: " << error.what() << std::endl;
    noteRefusal(kdeTool("kwriteconfig"));
    return false;
  }
}

bool SystemProxySettings::resetKdeProxy(const desktop_proxy::OurProxy& ours) {
  try {
    // Key by key; a key the user changed meanwhile no longer holds ours and stays.
    desktop_proxy::Setting writes = desktop_proxy::kdePutBack(readKde(), saved, ours);
    if (writes.empty()) {
      std::cout << "Desktop proxy settings are not this host's: left as they are" << std::endl;
      return true;
    }
    wrote = true;
    for (const auto& [key, value] : writes) writeKde(key, value);
    notifyKde();
    // A desktop that refuses a write may still exit 0; only what it holds now counts.
    if (!desktop_proxy::kdePutBack(readKde(), saved, ours).empty()) {
      throw std::runtime_error("the desktop kept this host's proxy");
    }
    return true;
  } catch (const std::exception& error) {
    std::cerr << "Error resetting KDE proxy: " << error.what() << std::endl;
    noteRefusal(kdeTool("kwriteconfig"));
    return false;
  }
}

void SystemProxySettings::notifyKde() {
  // KIO re-reads its proxy configuration on this signal; without a session bus there is no KIO
  // to tell.
  runTool("dbus-send", {"--session", "--type=signal", "/KIO/Scheduler",
                        "org.kde.KIO.Scheduler.reparseSlaveConfiguration", "string:"});
}
