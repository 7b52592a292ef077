// Fuzz entry for the standard codec's decoders: any bytes either decode or raise DecodeError;
// whatever decodes re-encodes and decodes to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "embedding/standard_codec.h"

using namespace embedding;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  try {
    EncodableValue value = StandardMessageCodec::decode(bytes);
    EncodableValue again = StandardMessageCodec::decode(StandardMessageCodec::encode(value));
    // NaN is the one value unequal to itself; compare its encoding instead.
    if (!(again == value) &&
        StandardMessageCodec::encode(again) != StandardMessageCodec::encode(value)) {
      std::abort();
    }
  } catch (const DecodeError&) {
  }
  try {
    StandardMethodCodec::decodeMethodCall(bytes);
  } catch (const DecodeError&) {
  }
  try {
    StandardMethodCodec::decodeResponse(bytes);
  } catch (const DecodeError&) {
  }
  return 0;
}
