#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runner/desktop_proxy_setting.h"

// What a set pointed the desktop at, and the user's setting found before it.
struct LeftoverDesktop {
  desktop_proxy::Setting saved;
  int httpPort = 0;
  int socksPort = 0;
  // The PAC address given in PAC mode; "" in manual mode.
  std::string pacAddress;
};

// A file of our own in the user's support folder naming the children this host started (by
// pid and executable: the proxy core, the media server and each desktop tool while it runs)
// and the desktop proxy it set. A host that is killed cannot clean up;
// the next one reads the file first, stops those children and puts the desktop back. The
// desktop's setting outlives a reboot, a power cut and the last logout, so the record does
// too: it is not kept in the runtime folder, which those empty. It lies beside the
// single-instance lock, so only the host holding that lock reads or writes it: a host of
// another support folder (another XDG_DATA_HOME) has a record of its own.
class LeftoverRecord {
 public:
  struct Child {
    int pid = 0;
    std::string program;
  };
  // "leftovers" in the user's support folder; "" when there is none (nothing is recorded).
  static std::string defaultPath();
  // Where earlier versions kept it: "leftovers" in the runtime folder; "" when there is none.
  static std::string earlierPath();

  explicit LeftoverRecord(std::string path);

  void addChild(int pid, const std::string& program);
  void removeChild(int pid);
  // Answers "" once the record naming `desktop` is on disk, else the path and why it is not.
  std::string setDesktop(const LeftoverDesktop& desktop);
  void clearDesktop();

  // What an earlier host left in the file. Its children are dropped from the file (the caller
  // stops them at once); its desktop stays on record until clearDesktop, so that a host killed
  // while putting that desktop back leaves it to the next one.
  struct Found {
    std::vector<Child> children;
    std::optional<LeftoverDesktop> desktop;
  };
  Found takeOver();
  // Takes over what an earlier version's record at `earlier` names besides: its children are
  // stopped by the caller, its desktop (when this record names none) is recorded here, and the
  // earlier file is removed.
  Found takeOverWith(const std::string& earlier);

  // The file's text as write() makes it, and what a text names (a damaged line names nothing).
  static std::string format(const std::vector<Child>& children,
                            const std::optional<LeftoverDesktop>& desktop);
  static Found parse(const std::string& text);

  // Stops each child that still runs its recorded executable: SIGTERM, a short grace, then
  // SIGKILL. Gives the pids it stopped.
  static std::vector<int> stopChildren(const std::vector<Child>& children);

 private:
  Found read() const;
  // "" when the record is in place (on disk, with `sync`), else the path that failed and why.
  std::string write(bool sync = true);

  std::string path;
  std::mutex mutex;
  std::vector<Child> children;
  std::optional<LeftoverDesktop> desktop;
};
