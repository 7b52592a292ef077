// Runs the codec fuzz entry over a bounded, repeatable set of inputs: valid messages, every
// truncation of them, and seeded random mutations. It stands in for libFuzzer where the
// compiler has none, and always runs in CI.
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "embedding/standard_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

using namespace embedding;

int main(int argc, char** argv) {
  long runs = argc > 1 ? std::atol(argv[1]) : 200000;
  std::vector<std::vector<uint8_t>> seeds = {
      StandardMessageCodec::encode(EncodableMap{
          {"port", 443}, {"list", EncodableList{1.5, "x", std::vector<int32_t>{1, 2}}}}),
      StandardMethodCodec::encodeMethodCall({"startProxy", EncodableMap{{"usepac", 1}}}),
      StandardMethodCodec::encodeError("E", std::string("m"), std::vector<double>{1.0}),
      StandardMessageCodec::encode(std::vector<int64_t>(40, 7)),
  };
  long count = 0;
  for (const auto& seed : seeds) {
    for (size_t n = 0; n <= seed.size(); ++n, ++count) LLVMFuzzerTestOneInput(seed.data(), n);
  }
  std::mt19937 random(12345);
  while (count < runs) {
    std::vector<uint8_t> input = seeds[random() % seeds.size()];
    int edits = 1 + random() % 4;
    for (int e = 0; e < edits; ++e) {
      size_t at = input.empty() ? 0 : random() % input.size();
      switch (random() % 4) {
        case 0:
          if (!input.empty()) input[at] = static_cast<uint8_t>(random());
          break;
        case 1:
          input.insert(input.begin() + at, static_cast<uint8_t>(random()));
          break;
        case 2:
          if (!input.empty()) input.erase(input.begin() + at);
          break;
        default:
          input.resize(at);
      }
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++count;
  }
  std::printf("codec fuzz driver: %ld inputs\n", count);
  return 0;
}
