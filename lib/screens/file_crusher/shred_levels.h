#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvelo::shred {

constexpr int64_t kBlockSize = 1024;
using Block = std::array<uint8_t, kBlockSize>;

struct SecurityLevel {
  std::string key;
  std::string nameKey;
  std::string descriptionKey;
  int passes;
};

// low, medium, high, dod, gutmann: the order the selector lists them.
const std::vector<SecurityLevel>& securityLevels();
const SecurityLevel* findSecurityLevel(std::string_view key);

// The constant byte that pass `pass` (from 0) of a level writes, or nothing for the file's
// fill block.
std::optional<uint8_t> passByte(std::string_view level, int pass);

// Each byte the low eight bits of the wall clock in milliseconds, read anew for each byte.
Block makeFillBlock(const std::function<int64_t()>& nowMillis);

// Blocks of a file of `length` bytes, the last one written whole.
int64_t chunkCount(int64_t length);
// Blocks between two progress updates of a pass: every block up to 100, else about ten a pass.
int64_t progressStep(int64_t chunks);

}  // namespace corvelo::shred
