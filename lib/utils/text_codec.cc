/*
 * Encodes and decodes padded standard Base64 and checks or repairs UTF-8. Both UTF-8 functions
 * step through the bytes with sequenceLength, which validates one sequence and, on a fault,
 * reports how many bytes the bad stretch spans.
 */
#include "lib/utils/text_codec.h"

#include <array>
#include <cstdint>

namespace corvelo::text_codec {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte maps to its 6-bit value in kAlphabet, every other byte to -1, so decoding rejects a
// foreign character with one lookup.
constexpr std::array<int8_t, 256> makeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = int8_t(i);
  return table;
}
constexpr auto kDecode = makeDecodeTable();

// Length of the well-formed sequence starting at bytes[i], or 0 when it is malformed; `bad` then
// holds how many bytes form the maximal malformed subpart (at least 1).
size_t sequenceLength(std::string_view bytes, size_t i, size_t& bad) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  unsigned char b0 = at(i);
  bad = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  // lo and hi bound only the first continuation byte: E0 and F0 raise lo to exclude overlong
  // forms, ED lowers hi to exclude surrogates, F4 lowers hi to stop past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Lone continuation bytes, C0, C1 and F5 to FF start no valid sequence.
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    // Input that ends mid-sequence is malformed; bad then covers the lead plus each continuation
    // accepted, e.g. a trailing E2 82 gives bad = 2.
    if (i + k >= bytes.size()) return 0;
    unsigned char b = at(i + k);
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One leftover byte yields two characters and "==", two bytes yield three characters and "=".
  if (rest == 1) {
    uint32_t v = byte(i) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  // Up to two trailing '=' count as padding; any other '=' decodes to -1 and rejects the text.
  if (!text.empty() && text.back() == '=')
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      // Padding positions shift in zero bits so the group still fills 24 bits; the bytes they
      // would make are skipped below.
      if (last && k >= 4 - padding) {
        v <<= 6;
        continue;
      }
      int8_t d = kDecode[c];
      if (d < 0) return std::nullopt;
      v = v << 6 | static_cast<uint32_t>(d);
    }
    out += static_cast<char>(v >> 16);
    if (!(last && padding == 2)) out += static_cast<char>((v >> 8) & 0xFF);
    if (!(last && padding >= 1)) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

bool isValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t bad;
    size_t n = sequenceLength(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8Lenient(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t bad;
    size_t n = sequenceLength(bytes, i, bad);
    if (n == 0) {
      // These bytes encode U+FFFD; skipping `bad` bytes gives one per maximal bad subpart, e.g. E2
      // 82 41 becomes U+FFFD then "A".
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace corvelo::text_codec
