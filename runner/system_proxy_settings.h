#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/desktop_proxy_setting.h"

class HttpFileServer;

// Points the desktop's proxy settings at the local proxy core and puts them back: GNOME through
// gsettings and dconf, KDE through kreadconfig5 and kwriteconfig5 (Plasma 6's kreadconfig6 and
// kwriteconfig6 where those are missing) and dbus-send, any other desktop
// through two environment scripts in the home folder. In PAC mode a local file is served over
// HTTP (on 127.0.0.1 only) and the desktop is given that address. Before the first set it
// saves the user's whole setting of every key it writes; a reset puts that back, and only
// where the desktop still names what this host (or a killed host's record) set: a key the user
// changed meanwhile is left as it is, and a proxy this host never set is the user's even where
// it names a built-in port. A reset with nothing of ours runs no tool at all. Sets and resets
// read the desktop back and succeed only when it took what they wrote.
class SystemProxySettings {
 public:
  // The port the PAC file is served on.
  static constexpr int kPacServerPort = 18082;
  using Clock = std::chrono::steady_clock;
  // The longest one desktop tool may run; one that takes longer is stopped and has failed.
  static constexpr std::chrono::milliseconds kToolTimeLimit{5000};

  // Why the latest set or reset failed, as the user is told: which tool, and whether it
  // failed (or the desktop kept its old value), did not end in time, or could not be run; or
  // that a set wrote nothing because what it was about to change could not be put on record.
  struct Failure {
    enum class Kind { Refused, TimedOut, NotRun, NotRecorded };
    Kind kind = Kind::Refused;
    std::string tool;
    // NotRecorded: the path and the reason.
    std::string detail;
  };

  SystemProxySettings();
  ~SystemProxySettings();
  SystemProxySettings(const SystemProxySettings&) = delete;
  SystemProxySettings& operator=(const SystemProxySettings&) = delete;

  // "GNOME", "KDE", "XFCE" or "UNKNOWN".
  std::string detectDesktopEnvironment();

  bool setSystemProxy(bool usePac, const std::string& socksHost, int socksPort,
                      const std::string& httpHost, int httpPort, const std::string& pacUrl);
  // Stops serving the PAC file and, where the desktop (or this host's environment) still names
  // what the sets in force gave, what a killed host's record names (countAsOurs) or `also`,
  // puts back the saved setting (the desktop's defaults when nothing was saved). Anything else
  // is left exactly as it is. Once it held, nothing is ours any more.
  bool resetSystemProxy(const desktop_proxy::OurProxy& also = {});
  // Whether a set of ours is in force or a put-back is still due: a reset would run the tools.
  bool holdsOurs() const { return proxySet || !givenProxy.empty() || !leftover.empty(); }
  // Why the latest set or reset failed; none after one that held.
  const std::optional<Failure>& lastFailure() const { return failure; }
  // Whether the latest reset wrote any key: the desktop named something of ours.
  bool resetWrote() const { return wrote; }

  // Runs one tool found on PATH, without a shell, and returns its standard output. The exit
  // status is not looked at; a missing tool gives "". Throws std::runtime_error when the pipe or
  // the child cannot be created.
  std::string executeCommand(const std::string& program, const std::vector<std::string>& arguments);
  // Runs one tool whose output does not matter; true when it ended with status 0.
  bool runTool(const std::string& program, const std::vector<std::string>& arguments);
  // The tool's output; throws when it failed, hung or could not run.
  std::string readTool(const std::string& program, const std::vector<std::string>& arguments);

  // From `deadline` on no tool is started and a running one is stopped: whatever set or reset
  // runs then fails. A later call only ever brings it closer, so one bound holds for the whole
  // exit. Any thread; the host's exit bounds its wait for the desktop so.
  void stopToolsBy(Clock::time_point deadline);
  // Runs after a set has read and saved the user's setting and before it writes any key, so
  // that what it is about to change is on record before the first change. It answers "" when
  // the record holds it, else why not: the set then writes nothing and fails as NotRecorded.
  using BeforeWrites = std::function<std::string()>;
  void onBeforeWrites(BeforeWrites hook) { beforeWrites = std::move(hook); }
  // Told of each desktop tool's process (its pid and the executable it runs) when it has
  // started and again when it has ended: a host killed meanwhile leaves it on record, so that
  // the next one stops it before its late write lands after that host's put-back.
  using ToolWatch = std::function<void(int pid, const std::string& executable, bool running)>;
  void onToolRuns(ToolWatch watch) { toolWatch = std::move(watch); }

  bool setGnomeProxy(bool usePac, const std::string& socksHost, int socksPort,
                     const std::string& httpHost, int httpPort, const std::string& pacUrl);
  bool setKdeProxy(bool usePac, const std::string& socksHost, int socksPort,
                   const std::string& httpHost, int httpPort, const std::string& pacUrl);
  bool resetGnomeProxy(const desktop_proxy::OurProxy& ours);
  bool resetKdeProxy(const desktop_proxy::OurProxy& ours);
  // The environment scripts (other desktops).
  bool setEnvironmentProxy(bool usePac, const std::string& socksHost, int socksPort,
                           const std::string& httpHost, int httpPort, const std::string& pacUrl);
  bool resetEnvironmentProxy(const desktop_proxy::OurProxy& ours);

  const std::string& desktop() const { return desktopEnvironment; }
  // The user's setting the next reset puts back; an earlier host's record may hand it over.
  const desktop_proxy::Setting& savedSetting() const { return saved; }
  void useSavedSetting(desktop_proxy::Setting setting) { saved = std::move(setting); }
  // What a killed host's proxy was reached by: from now on the desktop naming it is ours too,
  // to put back, and never saved by a set as the user's own.
  void countAsOurs(const desktop_proxy::OurProxy& proxy) { leftover.add(proxy); }
  // What the sets in force pointed the desktop at.
  const desktop_proxy::OurProxy& given() const { return givenProxy; }
  bool isProxySet() const { return proxySet; }

 private:
  // Adds what a set is about to write to what the sets in force gave.
  void remember(const desktop_proxy::OurProxy& proxy);
  // The proxies this host counts as its own: the ones it was given and a killed host's.
  desktop_proxy::OurProxy knownOurs() const;
  // What a set about to point the desktop at these ports counts as ours besides: the ports
  // themselves (our core listens there now, so no proxy of the user's can) and the PAC address
  // on the PAC server's own port while nothing else listens there. A desktop already naming
  // one of them names a proxy of ours that a lost record no longer tells of, never the user's.
  desktop_proxy::OurProxy ownEndpoints(int httpPort, int socksPort) const;
  // The KDE tool of `stem` ("kreadconfig", "kwriteconfig"): the Plasma 5 name where it is
  // installed, else the Plasma 6 one where that is, else both names for the failure to tell.
  static std::string kdeTool(const std::string& stem);
  // The address the desktop is given in PAC mode; starts the PAC server for "file://" URLs.
  std::string pacAddress(const std::string& pacUrl);
  void stopPacServer();
  // The desktop's current value of every key a set writes.
  desktop_proxy::Setting readGnome();
  desktop_proxy::Setting readKde();
  // Writes one key of the desktop; a failure is written to standard error and noted.
  bool writeGnome(const std::string& key, const std::string& value);
  bool writeKde(const std::string& key, const std::string& value);
  // How one run of a tool went.
  struct ToolRun {
    enum class End { Exited, NotRun, TimedOut };
    End end = End::NotRun;
    // The wait status, when it exited.
    int status = 0;
    bool succeeded() const;
  };
  // Notes the first tool that failed in the set or reset under way.
  void noteFailure(const std::string& tool, const ToolRun& run);
  // The failure of a set or reset that threw: the tool noted, else the desktop's writing tool
  // that did not make the change.
  void noteRefusal(const std::string& writer);
  // What a GNOME or KDE set does before its first write: saves the user's setting (read by
  // `read`), learns what it is about to write and has the hook put that on record. Gives the
  // PAC address, "" in manual mode.
  std::string beginSet(bool pac, int httpPort, int socksPort, const std::string& pacUrl,
                       const std::function<desktop_proxy::Setting()>& read,
                       bool (*namesOurs)(const desktop_proxy::Setting&,
                                         const desktop_proxy::OurProxy&));
  // Keeps the setting read before a set as the one to put back, unless it is ours already
  // (an earlier set of ours, or what a killed host left), which is never the user's.
  void saveBeforeSet(desktop_proxy::Setting current, bool namesOurs);
  // K8: tells KIO to re-read its configuration.
  void notifyKde();
  // Starts `program` (looked up as program_lookup::find does unless it holds a "/": on PATH,
  // then in the system folders PATH lacks) with `arguments`, no shell, stdin
  // from /dev/null; collects standard output into `output` when given (else it is discarded)
  // and waits for the end. A tool that runs past kToolTimeLimit or the tools' deadline (read
  // anew while it runs, so a deadline brought closer meanwhile counts) is killed. The watch is
  // told of the tool's process while it runs.
  // Throws std::runtime_error("popen() failed!") when no pipe or child can be made.
  ToolRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                     std::string* output);

  std::string desktopEnvironment;
  desktop_proxy::Setting saved;
  bool proxySet = false;
  desktop_proxy::OurProxy givenProxy;
  desktop_proxy::OurProxy leftover;
  std::unique_ptr<HttpFileServer> pacServer;
  int pacServerPort = kPacServerPort;
  std::atomic<Clock::time_point> toolDeadline{Clock::time_point::max()};
  BeforeWrites beforeWrites;
  ToolWatch toolWatch;
  std::optional<Failure> failure;
  bool wrote = false;

  friend class SystemProxySettingsTestPeer;
};
