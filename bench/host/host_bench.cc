// Costs of the host's per-call work: the traffic reading behind each 1600 ms poll, the address
// choice and resolver parsing, and one PAC request over loopback.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "runner/http_file_server.h"
#include "runner/network_stats.h"

namespace {

// Builds a table in the layout of /proc/net/dev, with a two-line header and one row per interface.
// Interfaces 0, 3, 6… are named veth and the rest eth. Received bytes are base + i·1000 and sent
// bytes are base + i·500, so eth1 at base 1004096 reads 1005096 and 1004596.
std::string table(int interfaces, uint64_t base) {
  std::string text = "Inter-| Receive | Transmit\n face |bytes packets|bytes packets\n";
  for (int i = 0; i < interfaces; ++i) {
    std::string name = (i % 3 == 0 ? "veth" : "eth") + std::to_string(i);
    text += "  " + name + ": " + std::to_string(base + i * 1000) + " 1 0 0 0 0 0 0 " +
            std::to_string(base + i * 500) + " 1 0 0 0 0 0 0\n";
  }
  return text;
}

void BM_SystemReading(benchmark::State& state) {
  TrafficHistory history;
  auto now = std::chrono::steady_clock::now();
  uint64_t base = 1000000;
  for (auto _ : state) {
    // Each pass moves the counters by 4096 and the clock by 1600 ms, as between two polls. The
    // reader lambda hands back this table, so no file is read.
    std::string text = table(static_cast<int>(state.range(0)), base += 4096);
    now += std::chrono::milliseconds(1600);
    auto reading = NetworkStats::systemReading(
        history, [&] { return std::optional<std::string>(text); }, now);
    benchmark::DoNotOptimize(reading);
  }
}
BENCHMARK(BM_SystemReading)->Arg(4)->Arg(32);

void BM_RealSystemReading(benchmark::State& state) {
  // Reads the machine's own interfaces.
  for (auto _ : state) benchmark::DoNotOptimize(NetworkStats::getSystemNetworkStats());
}
BENCHMARK(BM_RealSystemReading);

void BM_ChooseLocalAddress(benchmark::State& state) {
  std::vector<LocalAddressCandidate> candidates;
  for (int i = 0; i < 16; ++i) {
    candidates.push_back(
        {"docker" + std::to_string(i), "172.17.0." + std::to_string(i + 1), IFF_UP | IFF_RUNNING});
  }
  for (auto _ : state) benchmark::DoNotOptimize(NetworkStats::chooseLocalAddress(candidates));
}
BENCHMARK(BM_ChooseLocalAddress);

void BM_ChooseDNSServers(benchmark::State& state) {
  std::string resolv = "# generated\nsearch lan\n";
  for (int i = 0; i < 8; ++i) resolv += "nameserver 10.0.0." + std::to_string(i) + "\n";
  for (auto _ : state) {
    benchmark::DoNotOptimize(NetworkStats::chooseDNSServers(resolv, std::nullopt));
  }
}
BENCHMARK(BM_ChooseDNSServers);

void BM_PacRequest(benchmark::State& state) {
  char folder[] = "/tmp/corvelo-bench.XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string path = std::string(folder) + "/auto.pac";
  // The PAC file is range(0) bytes of 'x', either 2 KB or 256 KB.
  std::ofstream(path) << std::string(static_cast<size_t>(state.range(0)), 'x');
  HttpFileServer server;
  // Asks for port 0 and uses the port that start returns.
  int port = server.start(path, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  char buffer[65536];
  for (auto _ : state) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // 21 is the byte length of the request line plus the blank line.
    send(fd, "GET /pac HTTP/1.1\r\n\r\n", 21, 0);
    // Reads until recv returns 0 or an error, so each pass lasts until the server closes the
    // connection.
    while (recv(fd, buffer, sizeof(buffer), 0) > 0) {
    }
    close(fd);
  }
  server.stop();
  unlink(path.c_str());
  rmdir(folder);
}
BENCHMARK(BM_PacRequest)->Arg(2048)->Arg(262144)->UseRealTime();

}  // namespace
