#include "runner/process_monitor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "common/private_files.h"
#include "runner/corvel_log_folder.h"
#include "runner/start_token.h"

namespace {

// How long stop() lets a child end after SIGTERM before it sends SIGKILL, and how often it
// looks.
constexpr int kStopGraceMs = 200;
constexpr int kStopPollMs = 5;

// Error texts made in the parent: strerror is not safe between fork and exec.
const std::vector<std::string>& errorTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> all;
    for (int code = 0; code < 256; ++code) {
      char buffer[256];
      all.emplace_back(strerror_r(code, buffer, sizeof(buffer)));
    }
    return all;
  }();
  return texts;
}

std::string errorText(int code) {
  const auto& texts = errorTexts();
  if (code >= 0 && static_cast<size_t>(code) < texts.size()) return texts[code];
  return "Unknown error " + std::to_string(code);
}

std::string fileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

void writeAll(int fd, const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t written = write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

void sleepFor(long nanoseconds) {
  timespec request{0, nanoseconds};
  timespec remaining{};
  while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

}  // namespace

ProcessMonitor::ProcessMonitor(std::string program_, std::vector<std::string> args_,
                               std::string workingDir_, std::string encodeId_,
                               const std::string& logFilePath)
    : program(std::move(program_)),
      args(std::move(args_)),
      workingDir(std::move(workingDir_)),
      encodeId(std::move(encodeId_)),
      childLogFolder(corvelLogFolder()),
      now([] { return std::chrono::system_clock::now(); }) {
  if (workingDir.empty()) workingDir = std::filesystem::path(program).parent_path().string();
  if (!logFilePath.empty()) {
    logFd = private_files::openForWriting(logFilePath, O_APPEND, 0600);
    if (logFd == -1) std::cerr << "Failed to open log file: " << logFilePath << std::endl;
  }
  std::error_code error;
  if (!std::filesystem::exists(program, error)) {
    throw std::runtime_error("Program does not exist: " + program);
  }
  if (!std::filesystem::exists(workingDir, error)) {
    throw std::runtime_error("Working directory does not exist: " + workingDir);
  }
  // The key is read once here, so a start never fails on it later.
  if (encodeId.size() >= 3) tokenKey = readStartTokenKey();
  errorTexts();  // made now: the child cannot make them after the fork
  lastStartTime = now();
}

ProcessMonitor::~ProcessMonitor() {
  if (running) stop();
  {
    std::lock_guard lock(logMutex);
    if (logFd != -1) ::close(logFd);
    logFd = -1;
  }
  if (monitorThread.joinable()) monitorThread.join();
}

void ProcessMonitor::setChildHook(ChildHook hook) {
  childHook = std::move(hook);
}

void ProcessMonitor::setEndHook(EndHook hook) {
  endHook = std::move(hook);
}

void ProcessMonitor::setMaxRestarts(int count) {
  maxRestarts = count;
}

void ProcessMonitor::setRestartInterval(int seconds) {
  restartInterval = seconds;
}

void ProcessMonitor::setRestartDelay(int seconds) {
  restartDelay = std::chrono::seconds(seconds);
}

bool ProcessMonitor::isRunning() const {
  return pid > 0 && running;
}

bool ProcessMonitor::isChildAlive() const {
  return isRunning() && !reaped;
}

void ProcessMonitor::log(const std::string& message) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  char text[64] = {};
  if (ctime_r(&seconds, text) == nullptr) text[0] = '\0';
  std::string stamp(text);
  if (!stamp.empty() && stamp.back() == '\n') stamp.pop_back();
  const std::string line = "[" + stamp + "] " + message;
  std::lock_guard lock(logMutex);
  std::cout << line << std::endl;
  if (logFd != -1) writeAll(logFd, line + "\n");
}

void ProcessMonitor::startMonitoring() {
  if (running) {
    log("Monitor is already running");
    return;
  }
  joinFinishedThread();
  // Set here rather than on the new thread, so that a stop() right after this call is seen.
  running = true;
  monitorThread = std::thread([this] { monitorAndRestart(); });
}

void ProcessMonitor::joinFinishedThread() {
  if (monitorThread.joinable()) monitorThread.join();
}

bool ProcessMonitor::startProcess() {
  const auto startTime = now();
  if (std::chrono::duration_cast<std::chrono::seconds>(startTime - lastStartTime).count() >
      restartInterval) {
    restartCount = 0;
  }
  if (restartCount >= maxRestarts) {
    log("Too many restarts in short period, giving up.");
    return false;
  }
  lastStartTime = startTime;
  ++restartCount;

  // Everything the child needs is made here, before the fork: the host has other threads, so
  // the child may only make async-signal-safe calls until it executes the program.
  std::vector<std::string> argv{fileName(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  if (encodeId.size() >= 3) {
    argv.push_back("--encode");
    argv.push_back(makeStartToken(encodeId, tokenKey));
  }
  std::vector<char*> argvPointers;
  for (auto& element : argv) argvPointers.push_back(element.data());
  argvPointers.push_back(nullptr);
  const std::string outputPath = childLogFolder + "/" + fileName(program) + ".log";
  const std::string chdirFailure = "Failed to change directory to " + workingDir + "\n";
  const std::string execFailure = "Exec failed: ";
  const std::vector<std::string>& texts = errorTexts();
  const char* programPath = program.c_str();
  const char* folder = workingDir.c_str();
  const long openMax = sysconf(_SC_OPEN_MAX);
  const int lastFd = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) - 1 : 65535;

  std::lock_guard lock(processMutex);
  // A stop that came first must not be missed: no child once running is false.
  if (!running) return false;
  const pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) {
    log("Fork failed: " + errorText(errno));
    return false;
  }
  if (child == 0) {
    // The child dies with the host, even when the host is killed outright. The signal follows
    // the thread that forked, this monitor thread, which lives until the child has been reaped.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    if (chdir(folder) != 0) {
      writeAll(STDERR_FILENO, chdirFailure);
      _exit(1);
    }
    int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
    if (out >= 0) {
      fchmod(out, 0600);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      if (out > STDERR_FILENO) close(out);
    }
    // Only standard input, output and error go on to the child.
    if (close_range(3, ~0U, 0) != 0) {
      for (int fd = 3; fd <= lastFd; ++fd) close(fd);
    }
    execv(programPath, argvPointers.data());
    int code = errno;
    writeAll(STDERR_FILENO, execFailure);
    if (code >= 0 && static_cast<size_t>(code) < texts.size()) {
      writeAll(STDERR_FILENO, texts[code]);
    }
    writeAll(STDERR_FILENO, "\n");
    _exit(1);
  }
  pid = child;
  reaped = false;
  if (childHook) childHook(child, true);
  log("Started process with PID: " + std::to_string(child) +
      " (restart count: " + std::to_string(restartCount) + ")");
  return true;
}

bool ProcessMonitor::waitForChild(int& status) {
  const pid_t child = pid;
  // Wait without reaping, so the id cannot be reused while stop() may still signal it; the
  // reaping itself happens under the lock.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) break;  // ECHILD: stop() has reaped it already
  }
  std::lock_guard lock(processMutex);
  if (reaped) return false;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      reaped = true;
      if (childHook) childHook(child, false);
      return false;
    }
  }
  reaped = true;
  if (childHook) childHook(child, false);
  return true;
}

void ProcessMonitor::monitorAndRestart() {
  bool gaveUp = false;
  while (true) {
    if (!startProcess()) {
      gaveUp = true;
      break;
    }
    int status = 0;
    bool ours = waitForChild(status);
    if (!running || !ours) break;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now() - lastStartTime).count();
    if (WIFEXITED(status)) {
      log("Process exited with status: " + std::to_string(WEXITSTATUS(status)) + " (ran for " +
          std::to_string(seconds) + " seconds)");
      if (WEXITSTATUS(status) == 0) {
        log("Process exited normally, not restarting.");
        break;
      }
    } else if (WIFSIGNALED(status)) {
      log("Process terminated by signal: " + std::to_string(WTERMSIG(status)) + " (ran for " +
          std::to_string(seconds) + " seconds)");
    }
    const auto delaySeconds =
        std::chrono::duration_cast<std::chrono::seconds>(restartDelay).count();
    log("Process terminated unexpectedly, restarting in " + std::to_string(delaySeconds) +
        " seconds...");
    if (restartDelay.count() > 0) {
      // stop() ends the pause at once instead of holding its caller until it is over.
      std::unique_lock lock(processMutex);
      pauseEnded.wait_for(lock, restartDelay, [this] { return !running; });
    }
    if (!running) break;
  }
  // Still running here means nobody asked for the end: the loop ended by itself.
  if (running.exchange(false) && endHook) endHook(gaveUp);
}

void ProcessMonitor::stop() {
  if (!running) {
    joinFinishedThread();
    return;
  }
  running = false;
  {
    std::lock_guard lock(processMutex);
    pauseEnded.notify_all();
    const pid_t child = pid;
    if (child > 0 && !reaped) {
      log("Stopping process with PID: " + std::to_string(child));
      kill(child, SIGTERM);
      // A short grace, so a child that exits cleanly on SIGTERM gets to do so.
      int status = 0;
      pid_t ended = 0;
      for (int waited = 0; waited < kStopGraceMs; waited += kStopPollMs) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended != 0) break;
        sleepFor(kStopPollMs * 1000000L);
      }
      if (ended == 0) ended = waitpid(child, &status, WNOHANG);
      if (ended == 0) {
        log("Process did not terminate, sending SIGKILL");
        kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
      }
      reaped = true;
      if (childHook) childHook(child, false);
    }
    pid = 0;
  }
  joinFinishedThread();
}
