#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace embedding {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;

// A map of the standard codec. It keeps its entries in insertion order, which is the order
// they are written in, and looks keys up linearly: channel maps are small.
class EncodableMap {
 public:
  using Entry = std::pair<EncodableValue, EncodableValue>;
  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = std::vector<Entry>::iterator;

  EncodableMap() = default;
  EncodableMap(std::initializer_list<Entry> entries);

  // Replaces the value of an existing key in place, else appends the entry.
  void set(EncodableValue key, EncodableValue value);
  EncodableValue& operator[](const EncodableValue& key);
  const EncodableValue* find(const EncodableValue& key) const;
  EncodableValue* find(const EncodableValue& key);
  // Convenience for the usual string keys.
  const EncodableValue* find(const char* key) const;
  EncodableValue* find(const char* key);
  // The string under key; "" when the key is missing or holds another kind.
  std::string stringAt(const char* key) const;
  bool contains(const EncodableValue& key) const;
  bool erase(const EncodableValue& key);

  // Defined below, once EncodableValue is complete.
  size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();
  void reserve(size_t n);
  // Appends without looking for an existing key; the decoder uses it so that a large map
  // decodes in linear time. Lookups search from the back, so a repeated key's later entry wins.
  void append(EncodableValue key, EncodableValue value);

  bool operator==(const EncodableMap& other) const;

 private:
  std::vector<Entry> entries_;
};

using EncodableVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string,
                 std::vector<uint8_t>, std::vector<int32_t>, std::vector<int64_t>,
                 std::vector<double>, EncodableList, EncodableMap, std::vector<float>>;

// One value of the standard method codec: null, bool, 32/64-bit ints, double, string, typed
// lists (bytes, int32, int64, float64, float32), lists and maps.
class EncodableValue : public EncodableVariant {
 public:
  using EncodableVariant::EncodableVariant;
  EncodableValue() = default;
  EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}
  EncodableValue(const EncodableValue&) = default;
  EncodableValue(EncodableValue&&) noexcept = default;
  EncodableValue& operator=(const EncodableValue&) = default;
  EncodableValue& operator=(EncodableValue&&) noexcept = default;

  bool isNull() const { return std::holds_alternative<std::monostate>(*this); }
  template <typename T>
  bool is() const { return std::holds_alternative<T>(*this); }
  template <typename T>
  const T* getIf() const { return std::get_if<T>(this); }
  template <typename T>
  T* getIf() { return std::get_if<T>(this); }

  // An int32 or int64 widened to int64 (0 for anything else).
  bool isInt() const { return is<int32_t>() || is<int64_t>(); }
  int64_t longValue() const;

  bool operator==(const EncodableValue& other) const;
  bool operator!=(const EncodableValue& other) const { return !(*this == other); }

  const EncodableVariant& variant() const { return *this; }
};

inline size_t EncodableMap::size() const { return entries_.size(); }
inline bool EncodableMap::empty() const { return entries_.empty(); }
inline EncodableMap::const_iterator EncodableMap::begin() const { return entries_.begin(); }
inline EncodableMap::const_iterator EncodableMap::end() const { return entries_.end(); }
inline EncodableMap::iterator EncodableMap::begin() { return entries_.begin(); }
inline EncodableMap::iterator EncodableMap::end() { return entries_.end(); }
inline void EncodableMap::reserve(size_t n) { entries_.reserve(n); }
inline bool EncodableMap::contains(const EncodableValue& key) const { return find(key) != nullptr; }

// A readable rendering for logs and test failures.
std::string toDebugString(const EncodableValue& value);

}  // namespace embedding
