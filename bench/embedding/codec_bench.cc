// Encode and decode costs of typical channel messages and of a large typed payload.
#include <benchmark/benchmark.h>

#include "embedding/standard_codec.h"

using namespace embedding;

namespace {

// Mixes bools with 64-bit and plain integers, so both integer widths are encoded.
EncodableValue statsAnswer() {
  return EncodableMap{{"isProxyRunning", true},     {"bytesIn", int64_t{123456789}},
                      {"bytesOut", int64_t{98765}}, {"downloadSpeed", 1200},
                      {"uploadSpeed", 300},         {"success", true}};
}

void EncodeStatsAnswer(benchmark::State& state) {
  EncodableValue value = statsAnswer();
  for (auto _ : state) benchmark::DoNotOptimize(StandardMethodCodec::encodeSuccess(value));
}
BENCHMARK(EncodeStatsAnswer);

void DecodeStatsAnswer(benchmark::State& state) {
  // Encoded once outside the loop so only decoding is timed.
  auto bytes = StandardMethodCodec::encodeSuccess(statsAnswer());
  for (auto _ : state) benchmark::DoNotOptimize(StandardMethodCodec::decodeResponse(bytes));
}
BENCHMARK(DecodeStatsAnswer);

void RoundTripByteList(benchmark::State& state) {
  // A byte list of range(0) bytes, all 7.
  EncodableValue value(std::vector<uint8_t>(static_cast<size_t>(state.range(0)), 7));
  for (auto _ : state) {
    auto bytes = StandardMessageCodec::encode(value);
    benchmark::DoNotOptimize(StandardMessageCodec::decode(bytes));
  }
  // Counts the payload once per iteration, although each iteration both encodes and decodes it.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(RoundTripByteList)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace
