/*
 * Tests the standard message codec's wire format and the method codec built on it. Values are
 * encoded to byte vectors and decoded back; the checks cover round trips for each value kind,
 * exact bytes for small values, alignment of doubles and typed lists counted from the start of the
 * whole message, the one-, three- and five-byte size forms, and refusal of malformed or very
 * deeply nested input with DecodeError. The method codec is checked for calls and for success,
 * error and not-implemented answers, and EncodableMap for its key order and its order-free
 * equality.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "embedding/standard_codec.h"

using namespace embedding;

namespace {

// Lets byte tables be written as int literals; each value is narrowed to uint8_t, so 0xfe stays
// 254.
std::vector<uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Encodes then decodes, so equality with the input shows nothing was lost either way.
EncodableValue roundTrip(const EncodableValue& value) {
  return StandardMessageCodec::decode(StandardMessageCodec::encode(value));
}

}  // namespace

TEST(StandardMessageCodec, RoundTripsEveryType) {
  // Mixes a string key and an int key, and a null value, to show map keys and values may be of any
  // kind.
  EncodableMap nested{{"k", EncodableList{1, "two", 3.5}}, {7, EncodableValue()}};
  // Covers the edge values of each kind: int32 minimum, int64 maximum, negative zero, infinity,
  // empty containers, and a string whose length 22 is passed explicitly so the embedded NUL and
  // the bytes after it are kept.
  std::vector<EncodableValue> values = {
      EncodableValue(),
      true,
      false,
      int32_t{-5},
      int32_t{std::numeric_limits<int32_t>::min()},
      int64_t{1} << 40,
      int64_t{std::numeric_limits<int64_t>::max()},
      3.25,
      -0.0,
      std::numeric_limits<double>::infinity(),
      std::string(),
      std::string("grüße, 你好 \0 end", 22),
      std::vector<uint8_t>{0, 1, 255},
      std::vector<int32_t>{-1, 0, 1 << 30},
      std::vector<int64_t>{-1, int64_t{1} << 50},
      std::vector<double>{1.5, -2.25},
      std::vector<float>{0.5f, 8.0f},
      EncodableList{},
      EncodableList{EncodableValue(), true, "x", EncodableList{1}},
      EncodableMap{},
      nested,
  };
  for (const auto& value : values) {
    EXPECT_EQ(roundTrip(value), value) << toDebugString(value);
  }
  // NaN is unequal to itself, so its round trip is checked with isnan instead of ==.
  EXPECT_TRUE(std::isnan(*roundTrip(std::nan("")).getIf<double>()));
}

TEST(StandardMessageCodec, WritesTheWireFormat) {
  struct Case {
    EncodableValue value;
    std::vector<uint8_t> encoded;
  };
  // Compound values nest full encodings: the map case is its type byte 13, an entry count of 1,
  // the key encoded as the string "a" (7, 1, 'a'), then the value false (2).
  std::vector<Case> cases = {
      {EncodableValue(), bytes({0})},
      {true, bytes({1})},
      {false, bytes({2})},
      {int32_t{1}, bytes({3, 1, 0, 0, 0})},
      {int64_t{-2}, bytes({4, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
      // A double is aligned to 8 bytes from the start of the message.
      {1.0, bytes({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f})},
      {"ab", bytes({7, 2, 'a', 'b'})},
      {std::vector<uint8_t>{9}, bytes({8, 1, 9})},
      // type, size, then padding to 4.
      {std::vector<int32_t>{1}, bytes({9, 1, 0, 0, 1, 0, 0, 0})},
      {EncodableList{true}, bytes({12, 1, 1})},
      {EncodableMap{{"a", false}}, bytes({13, 1, 7, 1, 'a', 2})},
  };
  // Each case is checked both ways: the value must encode to exactly these bytes, and these bytes
  // must decode to the value.
  for (const auto& c : cases) {
    EXPECT_EQ(StandardMessageCodec::encode(c.value), c.encoded) << toDebugString(c.value);
    EXPECT_EQ(StandardMessageCodec::decode(c.encoded), c.value);
  }
}

TEST(StandardMessageCodec, AlignsTypedListsInsideContainers) {
  // A list whose typed elements start at odd offsets still round-trips, and the padding is
  // counted from the start of the whole message.
  EncodableList list{"x", std::vector<int64_t>{7}, "yz", std::vector<double>{0.5},
                     std::vector<int32_t>{3}, 2.0};
  // Besides round-tripping, the raw bytes are inspected to prove the padding is measured from the
  // start of the whole message.
  auto encoded = StandardMessageCodec::encode(list);
  EXPECT_EQ(StandardMessageCodec::decode(encoded), EncodableValue(list));
  // [12, 6, 7, 1, 'x', 10, 1, pad 1, value at offset 8]
  ASSERT_GE(encoded.size(), 16u);
  EXPECT_EQ(encoded[5], 10);
  // Offset 8 is a multiple of 8, so the int64 element sits aligned in the whole message even
  // though its list header started at offset 5.
  EXPECT_EQ(encoded[8], 7);
}

// Sizes up to 253 take one byte; 254 marks a two-byte little-endian size (254 gives 254, 0; 0xffff
// gives 0xff, 0xff) and 255 a four-byte one (0x10000 gives 0, 0, 1, 0).
TEST(StandardMessageCodec, UsesThreeAndFiveByteSizes) {
  struct Case {
    size_t length;
    std::vector<uint8_t> header;
  };
  for (const Case& c : {Case{253, bytes({7, 253})}, Case{254, bytes({7, 254, 254, 0})},
                        Case{0xffff, bytes({7, 254, 0xff, 0xff})},
                        Case{0x10000, bytes({7, 255, 0, 0, 1, 0})}}) {
    std::string text(c.length, 'q');
    auto encoded = StandardMessageCodec::encode(text);
    // The total is header plus characters, so nothing is written after the text.
    ASSERT_EQ(encoded.size(), c.header.size() + c.length);
    EXPECT_TRUE(std::equal(c.header.begin(), c.header.end(), encoded.begin())) << c.length;
    EXPECT_EQ(*StandardMessageCodec::decode(encoded).getIf<std::string>(), text);
  }
  // A large typed list and a long list of maps.
  std::vector<int64_t> big(300000, 42);
  EXPECT_EQ(roundTrip(big), EncodableValue(big));
  EncodableList many(70000, EncodableMap{{"a", 1}});
  EXPECT_EQ(roundTrip(many), EncodableValue(many));
}

TEST(StandardMessageCodec, RefusesMalformedMessages) {
  // Each message is wrong in exactly the one way its note says, and each must throw DecodeError
  // rather than yield a value.
  std::vector<std::vector<uint8_t>> malformed = {
      {},                                 // nothing at all
      bytes({99}),                        // unknown type
      bytes({3, 1, 0}),                   // truncated int32
      bytes({7, 5, 'a'}),                 // string past the end
      bytes({7, 254, 0xff}),              // truncated size
      bytes({7, 255, 0xff, 0xff, 0xff, 0xff}),  // huge size, no data
      bytes({9, 2, 0, 0, 1, 0, 0, 0}),    // int32 list of 2 with one element
      bytes({12, 3, 1, 1}),               // list of 3 with 2 elements
      bytes({13, 255, 0xff, 0xff, 0xff, 0x7f}),  // map count far past the end
      bytes({13, 1, 7, 1, 'a'}),          // map key without value
      bytes({1, 1}),                      // bytes after the value
      bytes({6, 0, 0}),                   // double without its padding and bytes
  };
  for (const auto& message : malformed) {
    EXPECT_THROW(StandardMessageCodec::decode(message), DecodeError)
        << "size " << message.size();
  }
  // Deep nesting is refused rather than exhausting the stack.
  std::vector<uint8_t> deep;
  // 100000 list headers of one element each, closed by a null at the innermost level: well formed
  // in shape but nested 100000 deep.
  for (int i = 0; i < 100000; ++i) {
    deep.push_back(12);
    deep.push_back(1);
  }
  deep.push_back(0);
  EXPECT_THROW(StandardMessageCodec::decode(deep), DecodeError);
}

TEST(StandardMethodCodec, EncodesCallsAndTheThreeAnswers) {
  MethodCall call{"startProxy", EncodableMap{{"port", "443"}, {"usepac", 1}}};
  // A call must keep both its method name and its argument map through encoding.
  auto decoded = StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall(call));
  EXPECT_EQ(decoded.method, "startProxy");
  EXPECT_EQ(decoded.arguments, call.arguments);

  auto success = StandardMethodCodec::decodeResponse(StandardMethodCodec::encodeSuccess(true));
  ASSERT_TRUE(std::holds_alternative<MethodSuccess>(success));
  EXPECT_EQ(std::get<MethodSuccess>(success).value, EncodableValue(true));

  auto error = StandardMethodCodec::decodeResponse(
      StandardMethodCodec::encodeError("E1", std::string("broken"), EncodableList{1}));
  ASSERT_TRUE(std::holds_alternative<MethodError>(error));
  EXPECT_EQ(std::get<MethodError>(error).code, "E1");
  EXPECT_EQ(std::get<MethodError>(error).message, "broken");
  EXPECT_EQ(std::get<MethodError>(error).details, EncodableValue(EncodableList{1}));

  // An error sent with nullopt decodes with no message at all, which differs from an empty one.
  auto noMessage = StandardMethodCodec::decodeResponse(
      StandardMethodCodec::encodeError("E2", std::nullopt));
  EXPECT_FALSE(std::get<MethodError>(noMessage).message.has_value());

  // An empty reply decodes as MethodNotImplemented rather than as an error.
  EXPECT_TRUE(std::holds_alternative<MethodNotImplemented>(
      StandardMethodCodec::decodeResponse(std::vector<uint8_t>{})));

  // None of these byte sequences is a well-formed response, so each must throw.
  for (const auto& bad : {bytes({2, 0}), bytes({0}), bytes({1, 3, 1, 0, 0, 0, 0}),
                          bytes({0, 0, 0})}) {
    EXPECT_THROW(StandardMethodCodec::decodeResponse(bad), DecodeError);
  }
  // These bytes are not a well-formed method call, so decoding them throws.
  EXPECT_THROW(StandardMethodCodec::decodeMethodCall(bytes({3, 1, 0, 0, 0, 0})), DecodeError);
}

TEST(EncodableMap, KeepsInsertionOrderAndReplacesInPlace) {
  EncodableMap map{{"success", true}, {"remotePort", 1088}, {"httpPort", 2022}};
  // set on an existing key replaces the value in its original slot; a new key is appended at the
  // end.
  map.set("remotePort", 7000);
  map.set("error", "x");
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(*key.getIf<std::string>());
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "remotePort", "httpPort", "error"}));
  EXPECT_EQ(*map.find("remotePort"), EncodableValue(7000));
  // find returns a pointer to the stored value, or nullptr when the key is absent.
  EXPECT_EQ(map.find("missing"), nullptr);
  // Maps compare by content, not order.
  EncodableMap reordered{{"httpPort", 2022}, {"error", "x"}, {"remotePort", 7000}, {"success", true}};
  // Equality ignores order, so the same entries inserted differently compare equal.
  EXPECT_EQ(map, reordered);
}
