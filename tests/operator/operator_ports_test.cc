// Given ports: the services take consecutive ports from the base (scripts/run relies on them
// staying put between runs), and a port already taken stops the start with nothing left behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "operator/operator_run.h"
#include "corvelo_test_programs.h"

namespace corvelo {
namespace {
namespace fs = std::filesystem;

constexpr int kPortsTaken = 9;  // five servers and four relays

// A socket bound to address:port, or -1 when the port is taken there.
int bindTo(const char* address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  close(fd);
  return -1;
}

// A base below the ephemeral range whose ports are free on every address the operator uses.
int freeBase() {
  std::mt19937 pick(std::random_device{}());
  for (int attempt = 0; attempt < 50; ++attempt) {
    int base = std::uniform_int_distribution<int>(20000, 30000)(pick);
    bool free = true;
    for (int p = base; p < base + kPortsTaken && free; ++p) {
      for (const char* address : {"127.0.0.1", "127.0.0.2", "127.0.101.1"}) {
        int fd = bindTo(address, p);
        free = free && fd >= 0;
        if (fd >= 0) close(fd);
      }
    }
    if (free) return base;
  }
  return 0;
}

std::string port(int base, int offset) { return std::to_string(base + offset); }

// Whether a live process runs with exactly this command line.
bool running(const std::vector<std::string>& command) {
  std::string wanted;
  for (const auto& part : command) wanted += part + '\0';
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line == wanted) {
      pid_t pid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
      if (testing::processAlive(pid)) return true;
    }
  }
  return false;
}

TEST(OperatorPorts, AGivenBaseTakesConsecutivePorts) {
  int base = freeBase();
  ASSERT_NE(base, 0);
  testing::OperatorRun run({"--port-base", std::to_string(base)});
  EXPECT_EQ(run.value("netConfigBaseUrl"), "https://127.0.0.1:" + port(base, 0));
  EXPECT_EQ(run.value("netBackupConfigBaseUrl"), "https://127.0.0.1:" + port(base, 1) + "/new");
  EXPECT_EQ(run.value("authApiBaseUrl"), "http://127.0.0.1:" + port(base, 2));
  EXPECT_EQ(run.value("aiRelayBaseUrl"), "http://127.0.0.1:" + port(base, 3) + "/relay");
  EXPECT_EQ(run.value("ipEchoUrl"), "http://127.0.0.2:" + port(base, 4) + "/ip");
  for (int relay = 5; relay < kPortsTaken; ++relay)
    EXPECT_NE(run.output().find("socks5://127.0.101.1:" + port(base, relay) + " "),
              std::string::npos)
        << run.output();
}

TEST(OperatorPorts, ATakenPortStopsTheStartAndEndsWhatHadStarted) {
  int base = freeBase();
  ASSERT_NE(base, 0);
  // The configuration host's port, taken last: the relays are up by then.
  int taken = bindTo("127.0.0.1", base);
  ASSERT_GE(taken, 0);
  testing::TempDir dir;
  testing::ChildProcess start({CORVELO_OPERATOR, "--deployment", (dir / "d.json").string(),
                               "--port-base", std::to_string(base)},
                              {}, dir / "out");
  auto status = start.wait_exit(std::chrono::seconds(15));
  close(taken);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << start.output();
  EXPECT_NE(start.output().find("cannot listen"), std::string::npos) << start.output();
  EXPECT_FALSE(fs::exists(dir / "d.json"));
  for (int relay = 5; relay < kPortsTaken; ++relay)
    EXPECT_FALSE(running({"/usr/bin/microsocks", "-i", "127.0.101.1", "-p", port(base, relay), "-b",
                          "127.0.101.1"}))
        << "relay on " << port(base, relay);
}

}  // namespace
}  // namespace corvelo
