#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Runs one outside executable as a child of the host, watches it from a thread of its own,
// starts it again after an abnormal end within a restart budget, logs what it does and stops
// it on request.
class ProcessMonitor {
 public:
  // An empty workingDir means the folder that holds program. Throws std::runtime_error when
  // the program or the working folder does not exist, or when a start token is wanted
  // (encodeId of 3 characters or more) and its key cannot be read.
  ProcessMonitor(std::string program, std::vector<std::string> args, std::string workingDir,
                 std::string encodeId, const std::string& logFilePath);
  ~ProcessMonitor();
  ProcessMonitor(const ProcessMonitor&) = delete;
  ProcessMonitor& operator=(const ProcessMonitor&) = delete;

  // Told of each child as it starts (alive true) and once it has been reaped (alive false), on
  // the thread that did it. Set before startMonitoring.
  using ChildHook = std::function<void(int pid, bool alive)>;
  void setChildHook(ChildHook hook);
  // Told once, on the monitor thread, when the watch loop ends by itself rather than by stop():
  // gaveUp is true when the restart budget was spent (or no child could be made), false after
  // a clean exit. Set before startMonitoring.
  using EndHook = std::function<void(bool gaveUp)>;
  void setEndHook(EndHook hook);

  void setMaxRestarts(int count);
  void setRestartInterval(int seconds);
  void setRestartDelay(int seconds);

  // Starts the watch loop on its own thread and returns at once.
  void startMonitoring();
  // Ends the watch loop and the child; returns when both are over.
  void stop();
  // True while the loop runs and a child has been started (also during the pause before a
  // restart).
  bool isRunning() const;
  // True while the current child has been started and not yet ended. Unlike isRunning() it is
  // false during the pause before a restart, so a start check can tell a child that ended at
  // once from one that runs.
  bool isChildAlive() const;

  // One line "[<ctime text>] message" to standard output and to the log file when open.
  void log(const std::string& message);

 private:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  bool startProcess();
  void monitorAndRestart();
  // Waits until the current child has ended and reaps it unless stop() already did. Returns
  // false when the child was reaped by stop().
  bool waitForChild(int& status);
  void joinFinishedThread();

  std::string program;
  std::vector<std::string> args;
  std::string workingDir;
  std::string encodeId;
  // The log file, opened for appending without following a link at its name; -1 when closed.
  int logFd = -1;
  int maxRestarts = 5;
  int restartInterval = 60;
  std::chrono::milliseconds restartDelay{2000};
  int restartCount = 0;
  std::chrono::system_clock::time_point lastStartTime;
  std::atomic<int> pid{0};
  std::atomic<bool> running{false};
  std::thread monitorThread;

  std::array<uint8_t, 16> tokenKey{};
  // Folder of the child's own output file "<program name>.log".
  std::string childLogFolder;
  Clock now;
  // Set once the current child has been reaped (by either thread); cleared by the next start.
  // Guarded by processMutex, which also keeps a start and the signalling of stop() apart and
  // carries the pause before a restart.
  std::atomic<bool> reaped{true};
  std::mutex processMutex;
  std::condition_variable pauseEnded;
  std::mutex logMutex;
  ChildHook childHook;
  EndHook endHook;

  friend class ProcessMonitorTestPeer;
};

// A core or media server runs only while its child is alive: the pause before a restart, with
// nothing listening, does not count.
inline bool childAlive(const std::unique_ptr<ProcessMonitor>& monitor) {
  return monitor && monitor->isChildAlive();
}
// The monitor still watches: its child runs or a restart is due.
inline bool supervising(const std::unique_ptr<ProcessMonitor>& monitor) {
  return monitor && monitor->isRunning();
}
