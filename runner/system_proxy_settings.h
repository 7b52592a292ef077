#pragma once

#include <memory>
#include <string>
#include <vector>

class HttpFileServer;

// Points the desktop's proxy settings at the local proxy core and puts them back: GNOME through
// gsettings and dconf, KDE through kreadconfig5, kwriteconfig5 and dbus-send, any other desktop
// through two environment scripts in the home folder. In PAC mode a local file is served over
// HTTP and the desktop is given that address.
class SystemProxySettings {
 public:
  // The port the PAC file is served on.
  static constexpr int kPacServerPort = 18082;

  SystemProxySettings();
  ~SystemProxySettings();
  SystemProxySettings(const SystemProxySettings&) = delete;
  SystemProxySettings& operator=(const SystemProxySettings&) = delete;

  // "GNOME", "KDE", "XFCE" or "UNKNOWN".
  std::string detectDesktopEnvironment();

  bool setSystemProxy(bool usePac, const std::string& socksHost, int socksPort,
                      const std::string& httpHost, int httpPort, const std::string& pacUrl);
  bool resetSystemProxy();

  // Runs one tool found on PATH, without a shell, and returns its standard output. The exit
  // status is not looked at; a missing tool gives "". Throws std::runtime_error when the pipe or
  // the child cannot be created.
  std::string executeCommand(const std::string& program, const std::vector<std::string>& arguments);

  bool setGnomeProxy(bool usePac, const std::string& socksHost, int socksPort,
                     const std::string& httpHost, int httpPort, const std::string& pacUrl);
  bool setKdeProxy(bool usePac, const std::string& socksHost, int socksPort,
                   const std::string& httpHost, int httpPort, const std::string& pacUrl);
  bool resetGnomeProxy();
  bool resetKdeProxy();
  // The environment scripts (other desktops).
  bool setEnvironmentProxy(bool usePac, const std::string& socksHost, int socksPort,
                           const std::string& httpHost, int httpPort, const std::string& pacUrl);
  bool resetEnvironmentProxy();

  // When GNOME or KDE still points at what an earlier set of this host gave it (the HTTP port
  // in manual mode, the PAC address in PAC mode), puts back savedMode. True when it did.
  bool resetIfPointingAt(const std::string& savedMode, int httpPort, const std::string& pacAddress);

  const std::string& desktop() const { return desktopEnvironment; }
  // The mode the next reset restores, and the PAC address the latest set gave ("" in manual
  // mode).
  const std::string& savedMode() const { return savedProxySetting; }
  const std::string& pacAddressInUse() const { return givenPacAddress; }
  bool isProxySet() const { return proxySet; }

 private:
  // The address the desktop is given in PAC mode; starts the PAC server for "file://" URLs.
  std::string pacAddress(const std::string& pacUrl);
  void stopPacServer();
  // K8: tells KIO to re-read its configuration.
  void notifyKde();
  // Starts `program` (looked up as program_lookup::find does unless it holds a "/": on PATH,
  // then in the system folders PATH lacks) with `arguments`, no shell, stdin
  // from /dev/null; collects standard output into `output` when given (else it is discarded)
  // and waits for the end. Gives the wait status, or -1 when the program could not be run.
  // Throws std::runtime_error("popen() failed!") when no pipe or child can be made.
  static int runProgram(const std::string& program, const std::vector<std::string>& arguments,
                        std::string* output);

  std::string desktopEnvironment;
  std::string savedProxySetting;
  bool proxySet = false;
  std::string givenPacAddress;
  std::unique_ptr<HttpFileServer> pacServer;
  int pacServerPort = kPacServerPort;

  friend class SystemProxySettingsTestPeer;
};
