#include "runner/leftover_record.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "common/private_files.h"
#include "runner/private_folder.h"

namespace {

// Lines of tab-separated fields: "format" 2; "child" pid program; "proxy" httpPort socksPort
// pacAddress; "saved" key value, one per key of the user's setting. From format 2 on every text
// field is escaped, so that a program path holding a line break cannot forge a line of its own.
// Records without the format line hold "child" and "proxy" texts as they were, and earlier
// versions wrote "desktop" httpPort pacAddress savedMode, the mode alone.
constexpr char kSeparator = '\t';
constexpr int kEscapedFormat = 2;

std::string line(std::initializer_list<std::string> parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : std::string(1, kSeparator)) + part;
  return text + "\n";
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, kSeparator)) parts.push_back(part);
  if (!line.empty() && line.back() == kSeparator) parts.push_back("");
  return parts;
}

bool runsProgram(int pid, const std::string& program) {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return false;
  const std::string text = exe.string();
  const std::string canonical = std::filesystem::weakly_canonical(program, error).string();
  return text == canonical || text == canonical + " (deleted)";
}

// Far above any record of ours: a link to /dev/zero or a huge file there is no record.
constexpr std::size_t kRecordBound = std::size_t{1} << 20;

// The file at path, read without waiting on what else may stand there: a FIFO, a folder, a link
// or anything past the bound is named in the log and read as no record.
std::string readRecord(const std::string& path) {
  std::string text;
  const int error = private_files::readRegularFile(path, text, {kRecordBound, true});
  if (error != 0 && error != ENOENT) {
    std::cerr << "Leftover record not read: " << private_files::describeReadFailure(path, error)
              << std::endl;
  }
  return text;
}

// A record that cannot be saved leaves the earlier one in place; the next host may then stop
// too few children or too many (only those still running their recorded executable).
std::string reportFailure(const std::string& path, int error) {
  const std::string failure = private_files::describeReadFailure(path, error);
  std::cerr << "Failed to save leftover record " << failure << std::endl;
  return failure;
}

// The record's folder, synced so that the rename is on disk too; a folder that takes no sync
// (EINVAL on some file systems) holds the rename all the same.
int syncFolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd == -1) return errno;
  const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return error;
}

// Opens our own file beside the record; a link someone put at its name is removed (the link,
// never what it leads to) and the open tried once more.
int openTemporary(const std::string& temporary) {
  int fd = private_files::openForWriting(temporary, O_TRUNC, 0600);
  if (fd == -1 && errno == ELOOP && ::unlink(temporary.c_str()) == 0) {
    std::cerr << "Removed a link at " << temporary << std::endl;
    fd = private_files::openForWriting(temporary, O_TRUNC, 0600);
  }
  return fd;
}

// Writes the whole text; 0, or the error that stopped it.
int writeAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    written += static_cast<size_t>(n);
  }
  return 0;
}

bool gone(int pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string LeftoverRecord::defaultPath() {
  const std::string folder = private_folder::supportFolder();
  return folder.empty() ? "" : folder + "/leftovers";
}

std::string LeftoverRecord::earlierPath() {
  const std::string folder = private_folder::runtimeFolder();
  return folder.empty() ? "" : folder + "/leftovers";
}

LeftoverRecord::LeftoverRecord(std::string path_) : path(std::move(path_)) {}

void LeftoverRecord::addChild(int pid, const std::string& program) {
  std::lock_guard lock(mutex);
  children.push_back(Child{pid, program});
  write(false);
}

void LeftoverRecord::removeChild(int pid) {
  std::lock_guard lock(mutex);
  std::erase_if(children, [pid](const Child& child) { return child.pid == pid; });
  write(false);
}

std::string LeftoverRecord::setDesktop(const LeftoverDesktop& value) {
  std::lock_guard lock(mutex);
  desktop = value;
  return write();
}

void LeftoverRecord::clearDesktop() {
  std::lock_guard lock(mutex);
  if (!desktop) return;
  desktop.reset();
  write();
}

LeftoverRecord::Found LeftoverRecord::parse(const std::string& text) {
  Found found;
  std::istringstream in(text);
  std::string line;
  bool escaped = false;
  const auto textField = [&escaped](const std::string& field) {
    return escaped ? desktop_proxy::unescape(field) : field;
  };
  while (std::getline(in, line)) {
    auto parts = fields(line);
    try {
      if (parts.size() == 2 && parts[0] == "format") {
        escaped = std::stoi(parts[1]) >= kEscapedFormat;
      } else if (parts.size() == 3 && parts[0] == "child") {
        found.children.push_back(Child{std::stoi(parts[1]), textField(parts[2])});
      } else if (parts.size() == 4 && parts[0] == "proxy") {
        LeftoverDesktop& desktop = found.desktop ? *found.desktop : found.desktop.emplace();
        desktop.httpPort = std::stoi(parts[1]);
        desktop.socksPort = std::stoi(parts[2]);
        desktop.pacAddress = textField(parts[3]);
      } else if (parts.size() == 3 && parts[0] == "saved") {
        LeftoverDesktop& desktop = found.desktop ? *found.desktop : found.desktop.emplace();
        desktop.saved.emplace_back(desktop_proxy::unescape(parts[1]),
                                   desktop_proxy::unescape(parts[2]));
      } else if (parts.size() == 4 && parts[0] == "desktop") {
        // The mode of either desktop; each desktop takes only its own key.
        LeftoverDesktop desktop;
        desktop.httpPort = std::stoi(parts[1]);
        desktop.pacAddress = parts[2];
        desktop.saved = {{"org.gnome.system.proxy mode", parts[3]}, {"ProxyType", parts[3]}};
        found.desktop = desktop;
      }
    } catch (const std::exception&) {
      // A damaged line names nothing to clean up.
    }
  }
  return found;
}

LeftoverRecord::Found LeftoverRecord::read() const {
  if (path.empty()) return {};
  return parse(readRecord(path));
}

LeftoverRecord::Found LeftoverRecord::takeOver() {
  std::lock_guard lock(mutex);
  Found found = read();
  desktop = found.desktop;
  write();
  return found;
}

LeftoverRecord::Found LeftoverRecord::takeOverWith(const std::string& earlier) {
  Found found = takeOver();
  if (earlier.empty() || earlier == path) return found;
  Found left = LeftoverRecord(earlier).read();
  found.children.insert(found.children.end(), left.children.begin(), left.children.end());
  if (!found.desktop && left.desktop) {
    found.desktop = left.desktop;
    setDesktop(*left.desktop);
  }
  ::unlink(earlier.c_str());
  return found;
}

std::string LeftoverRecord::format(const std::vector<Child>& children,
                                   const std::optional<LeftoverDesktop>& desktop) {
  using desktop_proxy::escape;
  std::string text = line({"format", std::to_string(kEscapedFormat)});
  for (const auto& child : children) {
    text += line({"child", std::to_string(child.pid), escape(child.program)});
  }
  if (desktop) {
    text += line({"proxy", std::to_string(desktop->httpPort), std::to_string(desktop->socksPort),
                  escape(desktop->pacAddress)});
    for (const auto& [key, value] : desktop->saved) {
      text += line({"saved", escape(key), escape(value)});
    }
  }
  return text;
}

std::string LeftoverRecord::write(bool sync) {
  if (path.empty()) return "";
  const std::string text = format(children, desktop);
  // Written beside and renamed, so that a kill in the middle never leaves half a record; synced
  // too when it names the desktop, which outlives a power cut (children do not).
  const std::string temporary = path + ".new";
  const int fd = openTemporary(temporary);
  if (fd == -1) return reportFailure(temporary, errno);
  int error = writeAll(fd, text);
  if (error == 0 && sync && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return reportFailure(temporary, error);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
    // The record in place stays as it was, and no stray copy is left beside it.
    ::unlink(temporary.c_str());
    return reportFailure(path, error);
  }
  error = sync ? syncFolderOf(path) : 0;
  return error == 0 ? "" : reportFailure(path, error);
}

std::vector<int> LeftoverRecord::stopChildren(const std::vector<Child>& children) {
  std::vector<int> stopped;
  for (const auto& child : children) {
    if (child.pid <= 0 || child.pid == ::getpid() || !runsProgram(child.pid, child.program)) {
      continue;
    }
    std::cout << "Stopping leftover process with PID: " << child.pid << " (" << child.program << ")"
              << std::endl;
    ::kill(child.pid, SIGTERM);
    for (int waited = 0; waited < 200 && !gone(child.pid); waited += 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!gone(child.pid)) ::kill(child.pid, SIGKILL);
    stopped.push_back(child.pid);
  }
  return stopped;
}
