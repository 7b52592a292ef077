#include "runner/system_proxy_settings.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "common/program_lookup.h"
#include "runner/http_file_server.h"

extern char** environ;

namespace {

constexpr const char* kKdeGroup = "Proxy Settings";
// KDE reads its proxy settings from this file; without it the tools use their own default file.
constexpr const char* kKdeFile = "kioslaverc";

// kwriteconfig5 of one key of KDE's proxy group.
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

}  // namespace

SystemProxySettings::SystemProxySettings() {
  desktopEnvironment = detectDesktopEnvironment();
  std::cout << "Detected desktop environment: " << desktopEnvironment << std::endl;
}

SystemProxySettings::~SystemProxySettings() {
  if (proxySet) {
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
  if (installed("kwriteconfig5")) return "KDE";
  return "UNKNOWN";
}

int SystemProxySettings::runProgram(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    std::string* output) {
  // Also beyond PATH, in the system folders an ordinary user's PATH lacks.
  const program_lookup::Found found = program_lookup::find(program);
  if (!found.found()) return -1;
  int pipeFds[2] = {-1, -1};
  if (output && ::pipe2(pipeFds, O_CLOEXEC) == -1) throw std::runtime_error("popen() failed!");
  auto closePipe = [&] {
    for (int& fd : pipeFds) {
      if (fd != -1) ::close(fd);
      fd = -1;
    }
  };

  SpawnActions spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output) {
    posix_spawn_file_actions_adddup2(&spawn.actions, pipeFds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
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
    return -1;
  }

  if (output) {
    ::close(pipeFds[1]);
    pipeFds[1] = -1;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(pipeFds[0], buffer, sizeof(buffer));
      if (n > 0) {
        output->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    closePipe();
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) return -1;
  }
  return status;
}

std::string SystemProxySettings::executeCommand(const std::string& program,
                                                const std::vector<std::string>& arguments) {
  std::string output;
  runProgram(program, arguments, &output);
  return output;
}

bool SystemProxySettings::setSystemProxy(bool usePac, const std::string& socksHost, int socksPort,
                                         const std::string& httpHost, int httpPort,
                                         const std::string& pacUrl) {
  bool done = false;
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
  if (done) proxySet = true;
  return done;
}

desktop_proxy::OurProxy SystemProxySettings::knownOurs() const {
  desktop_proxy::OurProxy ours = givenProxy;
  ours.add(desktop_proxy::OurProxy::defaults());
  return ours;
}

bool SystemProxySettings::resetSystemProxy(const desktop_proxy::OurProxy& also) {
  desktop_proxy::OurProxy ours = knownOurs();
  ours.add(also);
  bool done = false;
  try {
    // Nothing of ours runs after a reset, so nothing may be served either.
    stopPacServer();
    if (desktopEnvironment == "GNOME") {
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
  if (done) proxySet = false;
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
    std::cout << "PAC port " << pacServerPort << " is in use, serving the PAC file on port "
              << port << std::endl;
  }
  return desktop_proxy::pacAddressFor(port);
}

void SystemProxySettings::stopPacServer() {
  if (!pacServer) return;
  pacServer->stop();
  pacServer.reset();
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
    setting.emplace_back(key, withoutLineEnd(executeCommand("gsettings", {"get", schema, name})));
  }
  return setting;
}

desktop_proxy::Setting SystemProxySettings::readKde() {
  desktop_proxy::Setting setting;
  for (const auto& key : desktop_proxy::kdeKeys()) {
    setting.emplace_back(key, withoutLineEnd(executeCommand(
                                  "kreadconfig5", {"--file", kKdeFile, "--group", kKdeGroup,
                                                   "--key", key})));
  }
  return setting;
}

bool SystemProxySettings::setGnomeProxy(bool usePac, const std::string& socksHost, int socksPort,
                                        const std::string& httpHost, int httpPort,
                                        const std::string& pacUrl) {
  try {
    if (!proxySet) {
      desktop_proxy::Setting current = readGnome();
      saveBeforeSet(current, desktop_proxy::gnomeNamesOurs(current, knownOurs()));
    }
    givenProxy = {{httpPort}, {socksPort}, {}};
    if (usePac && !pacUrl.empty()) {
      std::string address = pacAddress(pacUrl);
      givenProxy.pacAddresses = {address};
      executeCommand("gsettings", {"set", "org.gnome.system.proxy", "autoconfig-url", address});
      executeCommand("dconf", {"write", "/system/proxy/mode", "'auto'"});
      executeCommand("gsettings", {"set", "org.gnome.system.proxy", "mode", "auto"});
    } else {
      const std::string http = std::to_string(httpPort), socks = std::to_string(socksPort);
      executeCommand("gsettings", {"set", "org.gnome.system.proxy.http", "host", httpHost});
      executeCommand("gsettings", {"set", "org.gnome.system.proxy.http", "port", http});
      executeCommand("gsettings", {"set", "org.gnome.system.proxy.https", "host", httpHost});
      executeCommand("gsettings", {"set", "org.gnome.system.proxy.https", "port", http});
      executeCommand("gsettings", {"set", "org.gnome.system.proxy.socks", "host", socksHost});
      executeCommand("gsettings", {"set", "org.gnome.system.proxy.socks", "port", socks});
      executeCommand("gsettings", {"set", "org.gnome.system.proxy.http", "enabled", "true"});
      executeCommand("dconf", {"write", "/system/proxy/mode", "'manual'"});
      executeCommand("gsettings", {"set", "org.gnome.system.proxy", "mode", "manual"});
    }
    return true;
  } catch (const std::exception& error) {
    std::cerr << "Error setting GNOME proxy: " << error.what() << std::endl;
    return false;
  }
}

bool SystemProxySettings::resetGnomeProxy(const desktop_proxy::OurProxy& ours) {
  try {
    if (!desktop_proxy::gnomeNamesOurs(readGnome(), ours)) {
      std::cout << "Desktop proxy settings are not this host's: left as they are" << std::endl;
      return true;
    }
    // Every key read before our first set goes back as gsettings printed it (GVariant text,
    // which it reads back), the mode last; a key that could not be read stays as it is.
    const std::string mode = desktop_proxy::valueOf(saved, "org.gnome.system.proxy mode");
    for (const auto& key : desktop_proxy::gnomeKeys()) {
      const std::string value = desktop_proxy::valueOf(saved, key);
      if (value.empty() || key == "org.gnome.system.proxy mode") continue;
      auto [schema, name] = desktop_proxy::gnomeSchemaAndKey(key);
      executeCommand("gsettings", {"set", schema, name, value});
    }
    executeCommand("gsettings",
                   {"set", "org.gnome.system.proxy", "mode", mode.empty() ? "none" : mode});
    return true;
  } catch (const std::exception& error) {
    std::cerr << "Error resetting GNOME proxy: " << error.what() << std::endl;
    return false;
  }
}

bool SystemProxySettings::setKdeProxy(bool usePac, const std::string& socksHost, int socksPort,
                                      const std::string& httpHost, int httpPort,
                                      const std::string& pacUrl) {
  try {
    if (!proxySet) {
      desktop_proxy::Setting current = readKde();
      saveBeforeSet(current, desktop_proxy::kdeNamesOurs(current, knownOurs()));
    }
    givenProxy = {{httpPort}, {socksPort}, {}};
    if (usePac && !pacUrl.empty()) {
      std::string address = pacAddress(pacUrl);
      givenProxy.pacAddresses = {address};
      executeCommand("kwriteconfig5", kdeWrite("ProxyType", "2"));
      executeCommand("kwriteconfig5", kdeWrite("Proxy Config Script", address));
    } else {
      const std::string http = "http://" + httpHost + ":" + std::to_string(httpPort);
      executeCommand("kwriteconfig5", kdeWrite("ProxyType", "1"));
      executeCommand("kwriteconfig5", kdeWrite("httpProxy", http));
      executeCommand("kwriteconfig5", kdeWrite("httpsProxy", http));
      executeCommand("kwriteconfig5",
                     kdeWrite("socksProxy", "socks://" + socksHost + ":" + std::to_string(socksPort)));
    }
    notifyKde();
    return true;
  } catch (const std::exception& error) {
    std::cerr << "Error setting KDE proxy: " << error.what() << std::endl;
    return false;
  }
}

bool SystemProxySettings::resetKdeProxy(const desktop_proxy::OurProxy& ours) {
  try {
    if (!desktop_proxy::kdeNamesOurs(readKde(), ours)) {
      std::cout << "Desktop proxy settings are not this host's: left as they are" << std::endl;
      return true;
    }
    // The tools cannot tell an empty key from a missing one; KIO reads both alike.
    const std::string type = desktop_proxy::valueOf(saved, "ProxyType");
    for (const auto& key : desktop_proxy::kdeKeys()) {
      if (key != "ProxyType" && desktop_proxy::has(saved, key)) {
        executeCommand("kwriteconfig5", kdeWrite(key, desktop_proxy::valueOf(saved, key)));
      }
    }
    executeCommand("kwriteconfig5", kdeWrite("ProxyType", type.empty() ? "0" : type));
    notifyKde();
    return true;
  } catch (const std::exception& error) {
    std::cerr << "Error resetting KDE proxy: " << error.what() << std::endl;
    return false;
  }
}

void SystemProxySettings::notifyKde() {
  // KIO re-reads its proxy configuration on this signal.
  executeCommand("dbus-send", {"--session", "--type=signal", "/KIO/Scheduler",
                               "org.kde.KIO.Scheduler.reparseSlaveConfiguration", "string:"});
}
