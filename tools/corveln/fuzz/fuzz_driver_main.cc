// Runs a fuzz entry without libFuzzer: the seed inputs, then a bounded number of mutations of
// them (fixed random seed, so a failure repeats), through LLVMFuzzerTestOneInput.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

// Provided by the fuzz entry linked with this driver.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::string> seeds() {
  using namespace std::string_literals;
  return {
      "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n",
      "GET http://127.0.0.1:8080/a?b=c HTTP/1.1\r\nHost: 127.0.0.1\r\nProxy-Connection: "
      "keep-alive\r\n\r\n",
      "POST http://[::1]:81/x HTTP/1.0\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n",
      "GET http://u:p@host/ HTTP/1.1\nProxy-Authorization: Basic dTpw\n\n",
      "\x05\x02\x00\x02"s,
      "\x01\x04user\x04pass"s,
      "\x05\x01\x00\x01\x7f\x00\x00\x01\x1f\x90"s,
      "\x05\x01\x00\x03\x0bexample.com\x01\xbb"s,
      "\x05\x01\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x50"s,
      "\x05\x01\x00\x05\x01\x00\x03\x01x\x00\x50"s,
  };
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument sets the mutation count; text that is not a number gives 0, so only the
  // seeds run.
  const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
  // mt19937 yields the same sequence in every standard library, so a given run count always
  // replays the same inputs.
  std::mt19937 rng(20261215);
  const auto base = seeds();
  for (const auto& s : base)
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  for (long i = 0; i < runs; ++i) {
    std::string input = base[rng() % base.size()];
    // Between 1 and 8 edits are stacked on one copy of a seed.
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      // An empty input makes every edit act at position 0.
      const std::size_t at = input.empty() ? 0 : rng() % input.size();
      switch (rng() % 5) {
        case 0:
          if (!input.empty()) input[at] = static_cast<char>(rng());
          break;
        case 1:
          input.insert(at, 1, static_cast<char>(rng()));
          break;
        case 2:
          // erase clamps the count at the end of the string, so a run near the end just trims it.
          if (!input.empty()) input.erase(at, 1 + rng() % 8);
          break;
        case 3:
          // Inserts a copy of up to 31 leading bytes, repeating a prefix inside the input.
          input.insert(at, input.substr(0, rng() % 32));
          break;
        case 4:
          // Truncates at the chosen position.
          input.resize(at);
          break;
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
  // Reaching here means no input hit a trap in the entry.
  std::printf("%ld inputs passed\n", runs + static_cast<long>(base.size()));
  return 0;
}
