// Decoding pictures of documents and answers: a PNG that declares far more pixels than a view
// shows (20000 × 20000 of one colour is 431 KB) is refused from its header, a large one is
// scaled as it loads; a picture file that is a device or a FIFO is refused before any read.
// Reports the time and the growth of the process's peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtkmm.h>

#include <chrono>
#include <string>

#include "lib/markdown_renderer/image_loader.h"

namespace corvelo::markdown {
namespace {

void appendBig(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char(v >> shift);
}

void appendChunk(std::string& out, const char* type, const std::string& data) {
  appendBig(out, data.size());
  std::string body = std::string(type, 4) + data;
  out += body;
  appendBig(out, crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
}

// A PNG of one colour, its rows compressed one by one so that the raw picture never exists.
std::string onePngOf(uint32_t width, uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  appendBig(header, width);
  appendBig(header, height);
  header += std::string("\x08\x02\x00\x00\x00", 5);
  appendChunk(png, "IHDR", header);
  z_stream z{};
  deflateInit(&z, 9);
  std::string row(1 + size_t(width) * 3, '\x40');
  row[0] = 0;
  std::string compressed;
  char buffer[1 << 16];
  for (uint32_t y = 0; y < height; ++y) {
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = row.size();
    const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      compressed.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  appendChunk(png, "IDAT", compressed);
  appendChunk(png, "IEND", "");
  return png;
}

long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_DecodeImage(benchmark::State& state) {
  const std::string png = onePngOf(state.range(0), state.range(1));
  const long before = peakKilobytes();
  bool shown = false;
  for (auto _ : state) {
    DecodedImage decoded = decodeImage(png);
    shown = bool(decoded.picture);
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["png_KB"] = png.size() / 1024.0;
  state.counters["peak_growth_MB"] = (peakKilobytes() - before) / 1024.0;
  state.SetLabel(shown ? "shown" : "refused");
}
BENCHMARK(BM_DecodeImage)
    ->Args({20000, 20000})
    ->Args({4096, 4096})
    ->Args({3000, 1000})
    ->Unit(benchmark::kMillisecond);

// A picture whose source is a path that holds no picture file: an endless device (arg 0) or a
// FIFO nobody writes to (arg 1). Reports the time until it is refused and the growth of the
// peak memory.
void BM_LoadOddPictureFile(benchmark::State& state) {
  std::string path = "/dev/zero";
  if (state.range(0) == 1) {
    path = "/tmp/corvelo-bench-fifo-" + std::to_string(getpid());
    mkfifo(path.c_str(), 0600);
  }
  const long before = peakKilobytes();
  bool refused = true;
  for (auto _ : state) {
    ImageLoader loader;  // a new one each time: nothing kept
    bool done = false;
    loader.load("file://" + path, [&](Glib::RefPtr<Gdk::Pixbuf> picture) {
      done = true;
      refused = refused && !picture;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < limit)
      g_main_context_iteration(nullptr, TRUE);
    if (!done) state.SkipWithError("still waiting after 30 s");
  }
  if (state.range(0) == 1) unlink(path.c_str());
  state.counters["peak_growth_MB"] = (peakKilobytes() - before) / 1024.0;
  state.SetLabel(refused ? "refused" : "shown");
}
BENCHMARK(BM_LoadOddPictureFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace corvelo::markdown

int main(int argc, char** argv) {
  Gtk::Main::init_gtkmm_internals();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
}
