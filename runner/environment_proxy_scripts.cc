// The environment scripts of SystemProxySettings, used on desktops other than GNOME and KDE.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "runner/system_proxy_settings.h"

namespace {

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  return home ? home : "/tmp";
}

std::string setScriptPath() { return homeFolder() + "/.corvel_proxy_env.sh"; }
std::string resetScriptPath() { return homeFolder() + "/.corvel_proxy_reset.sh"; }

}  // namespace

bool SystemProxySettings::setEnvironmentProxy(bool /*usePac*/, const std::string& socksHost,
                                              int socksPort, const std::string& httpHost,
                                              int httpPort, const std::string& /*pacUrl*/) {
  try {
    const std::string setPath = setScriptPath(), resetPath = resetScriptPath();
    const std::string http = "http://" + httpHost + ":" + std::to_string(httpPort);
    const std::string socks = "socks5://" + socksHost + ":" + std::to_string(socksPort);

    std::ofstream set(setPath, std::ios::out | std::ios::trunc);
    if (!set) throw std::runtime_error("Failed to create proxy environment script");
    set << "#!/bin/bash\n"
        << "\n"
        << "export http_proxy=" << http << "\n"
        << "export https_proxy=" << http << "\n"
        << "export ftp_proxy=" << http << "\n"
        << "export all_proxy=" << socks << "\n"
        << "export no_proxy=localhost,127.0.0.1\n"
        << "export HTTP_PROXY=" << http << "\n"
        << "export HTTPS_PROXY=" << http << "\n"
        << "export FTP_PROXY=" << http << "\n"
        << "export ALL_PROXY=" << socks << "\n"
        << "export NO_PROXY=localhost,127.0.0.1\n";
    set.close();
    ::chmod(setPath.c_str(), 0755);

    std::ofstream reset(resetPath, std::ios::out | std::ios::trunc);
    if (!reset) throw std::runtime_error("Failed to create proxy reset script");
    reset << "#!/bin/bash\n"
          << "\n"
          << "unset http_proxy https_proxy ftp_proxy all_proxy no_proxy\n"
          << "unset HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY NO_PROXY\n";
    reset.close();
    ::chmod(resetPath.c_str(), 0755);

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

bool SystemProxySettings::resetEnvironmentProxy() {
  try {
    const std::string resetPath = resetScriptPath();
    if (::access(resetPath.c_str(), F_OK) == 0) {
      // The path goes to the shell as an argument of its own; its result does not matter.
      runProgram("/bin/sh", {resetPath}, nullptr);
      std::cout << "Environment proxy settings reset using " << resetPath << std::endl;
    } else {
      for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy",
                               "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY",
                               "NO_PROXY"}) {
        ::unsetenv(name);
      }
      std::cout << "Environment proxy settings reset manually" << std::endl;
    }
    return true;
  } catch (const std::exception& error) {
    std::cerr << "Error resetting environment proxy: " << error.what() << std::endl;
    return false;
  }
}
