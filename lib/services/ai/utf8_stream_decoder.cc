#include "lib/services/ai/utf8_stream_decoder.h"

#include <cstdint>

namespace corvelo {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the sequence a lead byte starts, 0 for a byte that cannot start one.
int sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether byte is a valid continuation at position index (1-based) after lead; the second
// byte has narrower ranges to rule out overlong forms, surrogates and values past U+10FFFF.
bool validContinuation(unsigned char lead, int index, unsigned char byte) {
  if (index == 1) {
    if (lead == 0xE0) return byte >= 0xA0 && byte <= 0xBF;
    if (lead == 0xED) return byte >= 0x80 && byte <= 0x9F;
    if (lead == 0xF0) return byte >= 0x90 && byte <= 0xBF;
    if (lead == 0xF4) return byte >= 0x80 && byte <= 0x8F;
  }
  return byte >= 0x80 && byte <= 0xBF;
}

// Decodes as much of input as forms whole characters or definite faults; answers how many
// bytes at the end were left because they may still be completed.
size_t decodeInto(std::string_view input, std::string& out, bool final) {
  size_t i = 0;
  out.reserve(out.size() + input.size());
  while (i < input.size()) {
    unsigned char lead = static_cast<unsigned char>(input[i]);
    if (lead < 0x80) {
      // Runs of ASCII are the common case: copy them in one go.
      size_t j = i + 1;
      while (j < input.size() && static_cast<unsigned char>(input[j]) < 0x80) ++j;
      out.append(input.substr(i, j - i));
      i = j;
      continue;
    }
    int length = sequenceLength(lead);
    if (length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    int have = 1;
    while (have < length && i + have < input.size() &&
           validContinuation(lead, have, static_cast<unsigned char>(input[i + have]))) {
      ++have;
    }
    if (have == length) {
      out.append(input.substr(i, length));
      i += length;
    } else if (i + have == input.size() && !final) {
      return input.size() - i;  // may still be completed by the next piece
    } else {
      out.append(kReplacement);
      i += have;
    }
  }
  return 0;
}

}  // namespace

std::string Utf8StreamDecoder::decode(std::string_view piece) {
  std::string out;
  if (pending_.empty()) {
    size_t left = decodeInto(piece, out, false);
    pending_.assign(piece.substr(piece.size() - left));
    return out;
  }
  std::string joined = std::move(pending_);
  joined.append(piece);
  size_t left = decodeInto(joined, out, false);
  pending_ = joined.substr(joined.size() - left);
  return out;
}

std::string Utf8StreamDecoder::finish() {
  std::string out;
  decodeInto(pending_, out, true);
  pending_.clear();
  return out;
}

std::string toValidUtf8(std::string_view bytes) {
  std::string out;
  decodeInto(bytes, out, true);
  return out;
}

}  // namespace corvelo
