#pragma once
// Conversations of the size users' long answers reach, for the store's benchmarks.
#include <chrono>
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace corvelo::bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Numbered lines of plain words, `size` bytes or a line more.
inline std::string plainLines(size_t size) {
  std::string text;
  text.reserve(size + 64);
  for (int i = 0; text.size() < size; ++i)
    text += std::to_string(i) + ". plain words of an answer that goes on for a while\n";
  return text;
}

// A question and an answer of `size` bytes, as the chat stores them.
inline nlohmann::ordered_json answerOf(size_t size) {
  return nlohmann::ordered_json::array(
      {{{"role", "user"}, {"content", "Write a long answer"}, {"timestamp", 1}},
       {{"role", "assistant"},
        {"content", plainLines(size)},
        {"timestamp", 2},
        {"model", "bench-model"},
        {"modelName", "Bench"}}});
}

}  // namespace corvelo::bench
