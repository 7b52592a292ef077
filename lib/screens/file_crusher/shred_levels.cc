/*
 * Lists the five security levels and the arithmetic of a pass: which byte it writes, how many
 * blocks a file takes, and how often progress is reported.
 */
#include "lib/screens/file_crusher/shred_levels.h"

namespace corvelo::shred {

const std::vector<SecurityLevel>& securityLevels() {
  static const std::vector<SecurityLevel> levels = {
      {"low", "file_crusher.security_level.low", "file_crusher.security_level.low_desc", 1},
      {"medium", "file_crusher.security_level.medium", "file_crusher.security_level.medium_desc", 3},
      {"high", "file_crusher.security_level.high", "file_crusher.security_level.high_desc", 7},
      {"dod", "file_crusher.security_level.dod", "file_crusher.security_level.dod_desc", 7},
      {"gutmann", "file_crusher.security_level.gutmann", "file_crusher.security_level.gutmann_desc",
       35},
  };
  return levels;
}

const SecurityLevel* findSecurityLevel(std::string_view key) {
  for (const auto& level : securityLevels())
    if (level.key == key) return &level;
  return nullptr;
}

std::optional<uint8_t> passByte(std::string_view level, int pass) {
  if (level == "dod") {
    static constexpr std::optional<uint8_t> cycle[] = {0x00, 0xFF, std::nullopt};
    // Example: dod pass 4 is 4 % 3 = 1, a constant 0xFF, and pass 2 gets nothing, so it writes the
    // fill block; levels other than these two get nothing on every pass.
    return cycle[pass % 3];
  }
  if (level == "gutmann") {
    static constexpr std::optional<uint8_t> cycle[] = {0x00, 0xFF, 0x55, 0xAA, std::nullopt};
    return cycle[pass % 5];
  }
  return std::nullopt;
}

Block makeFillBlock(const std::function<int64_t()>& nowMillis) {
  Block block;
  for (auto& byte : block) byte = static_cast<uint8_t>(nowMillis() & 0xFF);
  return block;
}

int64_t chunkCount(int64_t length) {
  // Rounds up: 2500 bytes give 3 blocks, and 0 bytes give 0.
  return (length + kBlockSize - 1) / kBlockSize;
}

int64_t progressStep(int64_t chunks) {
  // Example: 250 blocks give (250 + 9) / 10 = 25 blocks per update.
  return chunks <= 100 ? 1 : (chunks + 9) / 10;
}

}  // namespace corvelo::shred
