// The shredder's throughput on one large file at each level, through the page's own run on
// the real main loop (its pauses included), beside coreutils' `shred -n` with the same number
// of passes over a file of the same size. CORVELO_SHRED_BENCH_MB sets the size (1024).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/core/async/run_until_done.h"
#include "lib/screens/file_crusher/file_crusher_page_state.h"
#include "lib/screens/file_crusher/shred_levels.h"
#include "lib/utils/settings_store.h"

namespace corvelo {
namespace {

using Clock = std::chrono::steady_clock;

// Size of the victim file in bytes: the variable's megabytes, or 1024 when unset, so the default
// is 1073741824; a value atoll cannot read gives 0.
int64_t benchBytes() {
  const char* mb = std::getenv("CORVELO_SHRED_BENCH_MB");
  return (mb ? std::atoll(mb) : 1024) * 1024 * 1024;
}

const std::filesystem::path& benchFolder() {
  // Made once, on first use: a fresh folder from mkdtemp, with the settings store pointed at a
  // file inside it so the page's settings land there too.
  static const std::filesystem::path folder = [] {
    char name[] = "/var/tmp/corvelo-shred-bench-XXXXXX";
    std::filesystem::path dir = mkdtemp(name);
    SettingsStore::useFileForTesting(dir / "settings.json");
    return dir;
  }();
  return folder;
}

// A file of the bench's size whose blocks are really on disk.
std::string makeVictim() {
  // Written in 4 MB chunks of 'v' until the bench's size is reached (256 chunks for 1024 MB); a
  // short write ends the loop early.
  const std::string path = (benchFolder() / "victim.bin").string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> chunk(4 << 20, 'v');
  for (int64_t done = 0; done < benchBytes(); done += static_cast<int64_t>(chunk.size())) {
    if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) break;
  }
  ::fsync(fd);
  ::close(fd);
  return path;
}

double megabytesPerSecond(int passes, double seconds) {
  // Every pass covers the whole file: 1024 MB, 3 passes, 6 s gives 512 MB/s.
  return static_cast<double>(benchBytes()) * passes / (1024.0 * 1024.0) / seconds;
}

void BM_Shred_Corvelo(benchmark::State& state, const std::string& level, int passes) {
  // Each iteration writes a new victim, because a successful run deletes it.
  for (auto _ : state) {
    const std::string victim = makeVictim();
    // The three callbacks do nothing; only the time of the shredding and whether the file is gone
    // count.
    FileCrusherPageState page(
        {[] {}, [](FileCrusherPageState::NoticeKind, const std::string&, const std::string&) {},
         [](const std::string&) {}});
    page.chooseLevel(level);
    page.replaceSelection({victim});
    const auto start = Clock::now();
    // Timing covers only the page's own run on the main loop, capped at two hours.
    runUntilDone(page.startShredding(), std::chrono::hours(2));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["MB_per_s"] = megabytesPerSecond(passes, seconds);
    if (std::filesystem::exists(victim)) state.SkipWithError("the file is still there");
  }
}

void BM_Shred_Coreutils(benchmark::State& state, int passes) {
  for (auto _ : state) {
    const std::string victim = makeVictim();
    const std::string count = std::to_string(passes);
    const auto start = Clock::now();
    // Timing includes the fork and exec; -u makes shred remove the file afterwards, as the page
    // does.
    pid_t child = fork();
    if (child == 0) {
      execlp("shred", "shred", "-n", count.c_str(), "-u", victim.c_str(), nullptr);
      // Reached only if exec fails; status 127 is then reported as a failure below.
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["MB_per_s"] = megabytesPerSecond(passes, seconds);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("shred failed");
  }
}

void registerAll() {
  for (const auto& level : shred::securityLevels()) {
    // Both benchmarks of a level use the same pass count; one manually timed iteration each, since
    // every run writes and destroys a whole file.
    benchmark::RegisterBenchmark(("BM_Shred_Corvelo/" + level.key).c_str(), BM_Shred_Corvelo,
                                 level.key, level.passes)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark(("BM_Shred_Coreutils/" + level.key).c_str(),
                                 BM_Shred_Coreutils, level.passes)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
  }
}

}  // namespace
}  // namespace corvelo

int main(int argc, char** argv) {
  corvelo::registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Called after all runs; if none used the folder, this call creates it and then removes it.
  std::filesystem::remove_all(corvelo::benchFolder());
  return 0;
}
