/*
 * Encodes and decodes values in the standard binary message format, using Writer and Reader
 * working over one byte buffer. Both classes measure alignment from the start of that buffer.
 * Because of this, the one-byte envelope that method responses put in front of the value shifts
 * the padding the same way on both sides. The Reader checks every length against the bytes
 * remaining and throws DecodeError rather than reading past the end. It also limits how deep lists
 * and maps may nest. The method codec layers calls and success or error envelopes on top of single
 * values.
 */
#include "embedding/standard_codec.h"

#include <cstring>
#include <limits>
#include <type_traits>

namespace embedding {
namespace {

// These type bytes are the wire format, so their values must not change.
enum Type : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  // Only decoded: a value of this type comes back as a string, and the Writer never emits it.
  kLargeInt = 5,  // legacy: a hexadecimal string, decoded as a string
  kFloat64 = 6,
  kString = 7,
  kUint8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

// Nesting deeper than this is refused so that a hostile message cannot exhaust the stack.
constexpr int kMaxDepth = 256;

class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}

  void byte(uint8_t b) { out_.push_back(b); }

  template <typename T>
  void scalar(T value) {
    uint8_t raw[sizeof(T)];
    // The value's own bytes are copied as they are, with no byte swapping.
    std::memcpy(raw, &value, sizeof(T));  // the host is little-endian, as the codec is
    out_.insert(out_.end(), raw, raw + sizeof(T));
  }

  // Sizes below 254 take one byte. Up to 0xffff they take the marker 254 plus two bytes; anything
  // larger takes the marker 255 plus four bytes. For example, 300 is written as 254, 0x2C, 0x01.
  void size(size_t n) {
    if (n < 254) {
      byte(static_cast<uint8_t>(n));
    } else if (n <= 0xffff) {
      byte(254);
      scalar<uint16_t>(static_cast<uint16_t>(n));
    } else {
      byte(255);
      scalar<uint32_t>(static_cast<uint32_t>(n));
    }
  }

  // Pads with zero bytes up to the next multiple of alignment, counted from the start of out. For
  // example, with out at size 2 and alignment 8, six zeros are added.
  void align(size_t alignment) {
    size_t mod = out_.size() % alignment;
    if (mod) out_.insert(out_.end(), alignment - mod, 0);
  }

  template <typename T>
  void typedList(uint8_t type, const std::vector<T>& values) {
    byte(type);
    size(values.size());
    // Byte lists need no padding; wider elements start on a multiple of their own size.
    if (sizeof(T) > 1) align(sizeof(T));
    const auto* raw = reinterpret_cast<const uint8_t*>(values.data());
    out_.insert(out_.end(), raw, raw + values.size() * sizeof(T));
  }

  void value(const EncodableValue& v) {
    std::visit(
        [this](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            byte(kNull);
          } else if constexpr (std::is_same_v<T, bool>) {
            byte(x ? kTrue : kFalse);
          } else if constexpr (std::is_same_v<T, int32_t>) {
            byte(kInt32);
            scalar(x);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            byte(kInt64);
            scalar(x);
          } else if constexpr (std::is_same_v<T, double>) {
            byte(kFloat64);
            // In a bare message the type byte sits at offset 0, so a double gets seven padding
            // bytes and starts at 8.
            align(8);
            scalar(x);
          } else if constexpr (std::is_same_v<T, std::string>) {
            byte(kString);
            size(x.size());
            out_.insert(out_.end(), x.begin(), x.end());
          } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
            typedList(kUint8List, x);
          } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
            typedList(kInt32List, x);
          } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
            typedList(kInt64List, x);
          } else if constexpr (std::is_same_v<T, std::vector<double>>) {
            typedList(kFloat64List, x);
          } else if constexpr (std::is_same_v<T, std::vector<float>>) {
            typedList(kFloat32List, x);
          } else if constexpr (std::is_same_v<T, EncodableList>) {
            byte(kList);
            size(x.size());
            for (const auto& item : x) value(item);
          } else if constexpr (std::is_same_v<T, EncodableMap>) {
            byte(kMap);
            size(x.size());
            // Each entry is written as its key followed by its value, in the map's iteration
            // order.
            for (const auto& [key, item] : x) {
              value(key);
              value(item);
            }
          }
        },
        v.variant());
  }

 private:
  std::vector<uint8_t>& out_;
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // decode and the method codec use this to reject trailing bytes.
  bool atEnd() const { return pos_ == bytes_.size(); }
  size_t remaining() const { return bytes_.size() - pos_; }

  uint8_t byte() {
    need(1);
    return bytes_[pos_++];
  }

  template <typename T>
  T scalar() {
    // need throws before any byte is read, so a truncated value never reads past the span.
    need(sizeof(T));
    T value;
    std::memcpy(&value, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return value;
  }

  size_t size() {
    uint8_t first = byte();
    // This mirrors Writer::size: 254 is followed by a uint16, and 255 by a uint32.
    if (first < 254) return first;
    if (first == 254) return scalar<uint16_t>();
    return scalar<uint32_t>();
  }

  void align(size_t alignment) {
    size_t mod = pos_ % alignment;
    // The padding is measured from the start of the span and checked like any other read, so
    // missing padding also counts as truncation.
    if (mod) skip(alignment - mod);
  }

  void skip(size_t n) {
    need(n);
    pos_ += n;
  }

  std::string text() {
    size_t n = size();
    need(n);
    std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
    pos_ += n;
    return s;
  }

  template <typename T>
  std::vector<T> typedList() {
    size_t n = size();
    if (sizeof(T) > 1) align(sizeof(T));
    // Comparing against remaining divided by the element size avoids overflowing n * sizeof(T).
    // For example, 3 int32 values with 10 bytes left fail because 10 / 4 = 2.
    if (n > remaining() / sizeof(T)) throw DecodeError("typed list runs past the end");
    std::vector<T> values(n);
    if (n) std::memcpy(values.data(), bytes_.data() + pos_, n * sizeof(T));
    pos_ += n * sizeof(T);
    return values;
  }

  EncodableValue value(int depth = 0) {
    // The top-level value is depth 0, so at most 256 levels of nested lists or maps are accepted.
    if (depth > kMaxDepth) throw DecodeError("nesting too deep");
    switch (byte()) {
      case kNull:
        return EncodableValue();
      case kTrue:
        return EncodableValue(true);
      case kFalse:
        return EncodableValue(false);
      case kInt32:
        return EncodableValue(scalar<int32_t>());
      case kInt64:
        return EncodableValue(scalar<int64_t>());
      case kLargeInt:
      case kString:
        return EncodableValue(text());
      case kFloat64:
        align(8);
        return EncodableValue(scalar<double>());
      case kUint8List:
        return EncodableValue(typedList<uint8_t>());
      case kInt32List:
        return EncodableValue(typedList<int32_t>());
      case kInt64List:
        return EncodableValue(typedList<int64_t>());
      case kFloat64List:
        return EncodableValue(typedList<double>());
      case kFloat32List:
        return EncodableValue(typedList<float>());
      case kList: {
        size_t n = size();
        // Every element takes at least one byte, so a larger count is certainly truncated.
        if (n > remaining()) throw DecodeError("list runs past the end");
        EncodableList list;
        list.reserve(n);
        for (size_t i = 0; i < n; ++i) list.push_back(value(depth + 1));
        return EncodableValue(std::move(list));
      }
      case kMap: {
        size_t n = size();
        // Each entry needs at least one byte for its key and one for its value, hence the halving.
        if (n > remaining() / 2) throw DecodeError("map runs past the end");
        EncodableMap map;
        map.reserve(n);
        for (size_t i = 0; i < n; ++i) {
          EncodableValue key = value(depth + 1);
          EncodableValue item = value(depth + 1);
          // Entries are appended in wire order.
          map.append(std::move(key), std::move(item));
        }
        return EncodableValue(std::move(map));
      }
      default:
        // Any type byte not listed above, including values above 14, ends decoding.
        throw DecodeError("unknown type byte");
    }
  }

 private:
  void need(size_t n) const {
    if (n > remaining()) throw DecodeError("message truncated");
  }

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

}  // namespace

void StandardMessageCodec::encodeTo(const EncodableValue& value, std::vector<uint8_t>& out) {
  Writer(out).value(value);
}

std::vector<uint8_t> StandardMessageCodec::encode(const EncodableValue& value) {
  std::vector<uint8_t> out;
  encodeTo(value, out);
  return out;
}

EncodableValue StandardMessageCodec::decode(std::span<const uint8_t> bytes) {
  Reader reader(bytes);
  EncodableValue value = reader.value();
  // The buffer must hold exactly one value, with nothing after it.
  if (!reader.atEnd()) throw DecodeError("bytes left after the value");
  return value;
}

std::vector<uint8_t> StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
  std::vector<uint8_t> out;
  Writer writer(out);
  writer.value(EncodableValue(call.method));
  writer.value(call.arguments);
  return out;
}

MethodCall StandardMethodCodec::decodeMethodCall(std::span<const uint8_t> bytes) {
  Reader reader(bytes);
  EncodableValue name = reader.value();
  auto* method = name.getIf<std::string>();
  if (!method) throw DecodeError("method name is not a string");
  // A call is the method name as a string, followed directly by the arguments value.
  MethodCall call{std::move(*method), reader.value()};
  if (!reader.atEnd()) throw DecodeError("bytes left after the method call");
  return call;
}

std::vector<uint8_t> StandardMethodCodec::encodeSuccess(const EncodableValue& value) {
  // The leading 0 marks a success envelope and also shifts the alignment of the value that
  // follows.
  std::vector<uint8_t> out{0};
  Writer(out).value(value);
  return out;
}

std::vector<uint8_t> StandardMethodCodec::encodeError(const std::string& code,
                                                      const std::optional<std::string>& message,
                                                      const EncodableValue& details) {
  // The leading 1 marks an error envelope; a missing message is written as null.
  std::vector<uint8_t> out{1};
  Writer writer(out);
  writer.value(EncodableValue(code));
  writer.value(message ? EncodableValue(*message) : EncodableValue());
  writer.value(details);
  return out;
}

std::vector<uint8_t> StandardMethodCodec::encodeResponse(const MethodResponse& response) {
  if (const auto* success = std::get_if<MethodSuccess>(&response)) {
    return encodeSuccess(success->value);
  }
  if (const auto* error = std::get_if<MethodError>(&response)) {
    return encodeError(error->code, error->message, error->details);
  }
  // Not implemented travels as an empty reply.
  return {};
}

MethodResponse StandardMethodCodec::decodeResponse(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return MethodNotImplemented{};
  Reader reader(bytes);
  uint8_t kind = reader.byte();
  if (kind == 0) {
    MethodSuccess success{reader.value()};
    if (!reader.atEnd()) throw DecodeError("bytes left after the result");
    return success;
  }
  if (kind == 1) {
    EncodableValue code = reader.value();
    EncodableValue message = reader.value();
    // An error whose bytes end after the message is accepted, with null details.
    EncodableValue details = reader.atEnd() ? EncodableValue() : reader.value();
    if (!reader.atEnd()) throw DecodeError("bytes left after the error");
    auto* codeText = code.getIf<std::string>();
    if (!codeText) throw DecodeError("error code is not a string");
    MethodError error{std::move(*codeText), std::nullopt, std::move(details)};
    if (auto* text = message.getIf<std::string>()) {
      error.message = std::move(*text);
    } else if (!message.isNull()) {
      throw DecodeError("error message is neither a string nor null");
    }
    return error;
  }
  throw DecodeError("unknown envelope kind");
}

}  // namespace embedding
