// A stand-in child for the monitor and plugin tests. Its behaviour follows its argument zero
// (the monitor passes the program's file name), or for other names the word in "mode.txt" in
// its working folder: "exit0" and "exit1" end at once with that status, "late1" ends with status 1 after
// 0.7 s, "stubborn" ignores
// SIGTERM and waits, anything else waits until signalled. Before
// that, every start appends one line to "record.txt" in its working folder: the working
// folder, the number of inherited descriptors above 2, then each argument, tab-separated.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int inheritedDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != own) ++count;
  }
  closedir(dir);
  return count;
}

void record(int argc, char** argv) {
  char cwd[4096] = {};
  if (getcwd(cwd, sizeof(cwd)) == nullptr) std::strcpy(cwd, "?");
  std::string line = std::string(cwd) + "\tfds=" + std::to_string(inheritedDescriptors());
  for (int i = 0; i < argc; ++i) line += std::string("\t") + argv[i];
  line += "\n";
  int fd = open("record.txt", O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  if (write(fd, line.data(), line.size()) < 0) std::perror("write");
  close(fd);
}

std::string modeOf(const std::string& name) {
  if (name == "exit0" || name == "exit1" || name == "stubborn") return name;
  char word[32] = {};
  if (FILE* file = std::fopen("mode.txt", "r")) {
    if (std::fscanf(file, "%31s", word) != 1) word[0] = '\0';
    std::fclose(file);
  }
  return word;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = argc > 0 ? argv[0] : "";
  const std::string mode = modeOf(name);
  if (mode == "stubborn") signal(SIGTERM, SIG_IGN);
  record(argc, argv);
  std::printf("child output of %s\n", name.c_str());
  std::fflush(stdout);
  if (mode == "exit0") return 0;
  if (mode == "exit1") return 1;
  if (mode == "late1") {
    usleep(700 * 1000);  // long enough to pass the start check
    return 1;
  }
  for (int i = 0; i < 600; ++i) sleep(1);  // bounded: ten minutes at most
  return 0;
}
