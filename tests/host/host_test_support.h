#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"

namespace host_test {

// Sets (or unsets) one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A folder of stand-in tools placed alone on PATH. Each stand-in records its argument vector
// and then prints a canned output, or hands over to the real tool.
class ToolStandIns {
 public:
  ToolStandIns();
  // Records, then prints `output`.
  void addRecorder(const std::string& tool, const std::string& output = "");
  // Records, then runs `command` with the arguments (a shell word list, e.g. "/usr/bin/gsettings").
  void addWrapper(const std::string& tool, const std::string& command);
  // kreadconfig5 and kwriteconfig5 (Plasma 6: kreadconfig6 and kwriteconfig6) that record and
  // keep each key of their group in a file of its own (kdeValue reads one, setKdeValue presets
  // one), as the real tools keep kioslaverc.
  void addKdeConfig(int plasma = 5);
  std::string kdeValue(const std::string& key) const;
  // A gsettings that records and keeps each key it is given, printed back as GVariant text (a
  // string in single quotes, numbers and booleans bare), much faster than the real one.
  void addGnomeConfig();
  // One key ("schema key") as that gsettings prints it.
  std::string gnomeValue(const std::string& key) const;
  void setKdeValue(const std::string& key, const std::string& value) const;
  // From now on the two stand-ins that keep keys also keep the desktop as it stands after each
  // write they take: what a host killed right after that write leaves behind, as it writes
  // nothing more. Keep 0 is the desktop now.
  void keepEveryWrite() const;
  // The writes kept since; restoreWrite(n) makes the desktop again what it was after the n-th.
  int keptWrites() const;
  void restoreWrite(int n) const;
  // Later writes are no longer kept; those kept stay until the next keepEveryWrite.
  void stopKeeping() const;
  // Wraps the tool already in the folder so that, once armed, the calls whose first argument is
  // `firstArgument` (every call when it is empty) past the armed count do nothing and end with
  // status 0: the desktop refuses them, or, with killCaller, the caller is killed with SIGKILL
  // just before them, as a host killed between two writes.
  void addCutOff(const std::string& tool, const std::string& firstArgument,
                 bool killCaller = false);
  // Lets `passing` more such calls through, then cuts off; disarm lets every call through.
  void armCutOff(const std::string& tool, int passing) const;
  void disarmCutOff(const std::string& tool) const;
  // How many such calls came since the arming, the cut-off ones included.
  int cutOffCalls(const std::string& tool) const;
  // Links a real tool into the folder (so that it is found on the restricted PATH).
  void addLink(const std::string& tool, const std::string& target);
  // Every recorded call, in order: the tool name then its arguments.
  std::vector<std::vector<std::string>> records() const;
  void clearRecords() const;
  std::string folder() const { return bin_.string(); }

 private:
  corvelo::testing::TempDir dir_;
  std::filesystem::path bin_;
  std::filesystem::path log_;
  std::filesystem::path kept_;
};

std::string readFile(const std::filesystem::path& path);

// Runs a program with arguments, no shell; returns its standard output.
std::string runAndRead(const std::vector<std::string>& argv);

// Connects to 127.0.0.1 (or `host`) and sends `request`; returns everything read until the
// server closes (bounded by a 5 s receive time-out). nullopt when the connection fails. With
// endRequest the client then shuts its sending side, so the server sees the request's end.
std::optional<std::string> rawHttp(int port, const std::string& request,
                                   const char* host = "127.0.0.1", bool endRequest = false);
// Connects to 127.0.0.1:port; -1 when that fails.
int connectTo(int port);

// Whether this test may give a file to another user (chown), which only root may do. A case
// that needs it is left out otherwise, and its test ends skipped with kNeedsRoot as the reason
// once the other cases have run.
bool mayGiveFilesAway();
inline constexpr const char* kNeedsRoot =
    "the case of a file owned by another user was left out: only root can make one";

}  // namespace host_test
