// The environment scripts of SystemProxySettings, used on desktops other than GNOME and KDE.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "common/private_files.h"
#include "runner/environment_proxy_scripts.h"
#include "runner/private_folder.h"
#include "runner/system_proxy_settings.h"

namespace {

constexpr const char* kNoProxy = "localhost,127.0.0.1";

// The home folder when it is this user's alone, else the user's runtime folder: with HOME unset
// the scripts never go to a folder such as /tmp, where anyone could plant the reset script.
std::string scriptFolder() {
  const char* home = std::getenv("HOME");
  if (home && private_files::isPrivateFolder(home)) return home;
  return private_folder::runtimeFolder();
}

std::string setScriptPath(const std::string& folder) {
  return folder + "/.corvel_proxy_env.sh";
}
std::string resetScriptPath(const std::string& folder) {
  return folder + "/.corvel_proxy_reset.sh";
}

// Writes the whole script, replacing an earlier one, never through a link at its name; a
// script that is not all written (a full disk) fails the set or reset.
void writeScript(const std::string& path, const std::string& text, const char* failure) {
  if (!private_files::writeWholeFile(path, text, 0755)) throw std::runtime_error(failure);
}

// A script of our own: a plain file owned by this user.
bool isOwnScript(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace

namespace environment_proxy {

bool clearInheritedVariables(const desktop_proxy::OurProxy& ours) {
  bool removed = false;
  for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "HTTP_PROXY",
                           "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && desktop_proxy::environmentValueIsOurs(value, ours)) {
      ::unsetenv(name);
      removed = true;
    }
  }
  if (!removed) return false;
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && std::string(value) == kNoProxy) ::unsetenv(name);
  }
  std::cout << "Environment proxy settings reset manually" << std::endl;
  return true;
}

}  // namespace environment_proxy

bool SystemProxySettings::setEnvironmentProxy(bool /*usePac*/, const std::string& socksHost,
                                              int socksPort, const std::string& httpHost,
                                              int httpPort, const std::string& /*pacUrl*/) {
  try {
    const std::string folder = scriptFolder();
    if (folder.empty()) throw std::runtime_error("Failed to create proxy environment script");
    const std::string setPath = setScriptPath(folder), resetPath = resetScriptPath(folder);
    const std::string http = "http://" + httpHost + ":" + std::to_string(httpPort);
    const std::string socks = "socks5://" + socksHost + ":" + std::to_string(socksPort);

    writeScript(setPath,
                "#!/bin/bash\n"
                "\n"
                "export http_proxy=" +
                    http + "\n" + "export https_proxy=" + http + "\n" + "export ftp_proxy=" + http +
                    "\n" + "export all_proxy=" + socks + "\n" + "export no_proxy=" + kNoProxy +
                    "\n" + "export HTTP_PROXY=" + http + "\n" + "export HTTPS_PROXY=" + http +
                    "\n" + "export FTP_PROXY=" + http + "\n" + "export ALL_PROXY=" + socks + "\n" +
                    "export NO_PROXY=" + kNoProxy + "\n",
                "Failed to create proxy environment script");
    writeScript(resetPath,
                "#!/bin/bash\n"
                "\n"
                "unset http_proxy https_proxy ftp_proxy all_proxy no_proxy\n"
                "unset HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY NO_PROXY\n",
                "Failed to create proxy reset script");

    std::cout << "Environment proxy scripts created at " << setPath << " and " << resetPath
              << std::endl;
    std::cout << "To apply, run: source " << setPath << std::endl;
    std::cout << "To reset, run: source " << resetPath << std::endl;
    return true;
  } catch (const std::exception& error) {
    std::cerr << "Error setting environment proxy: " << error.what() << std::endl;
    return false;
  }
}

// Without a reset script there is nothing to undo: the host never exports the variables, and
// those it inherited naming our proxy went at start. The environment is not touched here, as
// this runs on the call worker while other threads read it.
bool SystemProxySettings::resetEnvironmentProxy(const desktop_proxy::OurProxy& /*ours*/) {
  try {
    const std::string folder = scriptFolder();
    const std::string resetPath = resetScriptPath(folder);
    if (!folder.empty() && isOwnScript(resetPath)) {
      // The path goes to the shell as an argument of its own; its result does not matter, but
      // a script that hangs must not hold the exit past its bound.
      runProgram("/bin/sh", {resetPath}, nullptr);
      std::cout << "Environment proxy settings reset using " << resetPath << std::endl;
    }
    return true;
  } catch (const std::exception& error) {
    std::cerr << "Error resetting environment proxy: " << error.what() << std::endl;
    return false;
  }
}
