#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>

// The proxy core's start token: "<encodeId>-<yyyymmddhhmmss>" in local time, enciphered with SM4
// in ECB mode and written as lower-case hex bytes joined by commas.
using StartTokenKey = std::array<uint8_t, 16>;

// The key "startTokenKey" of the deployment file (32 hex digits). Throws std::runtime_error when
// it is missing or malformed.
StartTokenKey readStartTokenKey();

// Parses 32 hex digits. Throws std::runtime_error otherwise.
StartTokenKey parseStartTokenKey(const std::string& hex);

// The plaintext for a start at the given time (local calendar). An identity longer than 112
// characters is cut to 112 so that the plaintext keeps within its 128-byte area.
std::string startTokenPlaintext(const std::string& encodeId, std::time_t when);

// The token of the plaintext for encodeId at the given time, under key. Pure: writes nothing.
std::string makeStartToken(const std::string& encodeId, std::time_t when, const StartTokenKey& key);

// The token for a start that happens now, under the given key; writes the plaintext as one line
// to standard output.
std::string makeStartToken(const std::string& encodeId, const StartTokenKey& key);

// As above with the key of the deployment file.
std::string makeStartToken(const std::string& encodeId);
