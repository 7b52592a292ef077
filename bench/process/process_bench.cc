// Cost of the SM4 cipher, of making a start token, and of starting and stopping a child under
// a ProcessMonitor.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "runner/corvel_log_folder.h"
#include "runner/process_monitor.h"
#include "runner/sm4.h"
#include "runner/start_token.h"

namespace {

void BM_Sm4Block(benchmark::State& state) {
  unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char block[16] = {};
  sm4_context ctx;
  sm4_setkey_enc(&ctx, key);
  for (auto _ : state) {
    sm4_crypt_ecb(&ctx, SM4_ENCRYPT, 16, block, block);
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 16);
}
BENCHMARK(BM_Sm4Block);

void BM_StartToken(benchmark::State& state) {
  const StartTokenKey key = parseStartTokenKey("00112233445566778899aabbccddeeff");
  const std::time_t when = std::time(nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(makeStartToken("0000", when, key));
}
BENCHMARK(BM_StartToken);

// From construction to a running child and back to a reaped one.
void BM_MonitorStartStop(benchmark::State& state) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("corvelo-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  setCorvelLogFolder(folder.string());
  for (auto _ : state) {
    ProcessMonitor monitor("/bin/sleep", {"60"}, folder.string(), "", "");
    monitor.startMonitoring();
    for (int i = 0; i < 10000 && !monitor.isRunning(); ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    monitor.stop();
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_MonitorStartStop)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
