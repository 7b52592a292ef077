/*
 * Implements the ordered map and the value helpers of the codec, plus a debug renderer.
 * EncodableMap keeps its entries in a vector and searches it from the back, so after append() has
 * stored a repeated key, the latest entry is found. set() and operator[] reuse the slot of an
 * existing key. Map equality ignores order, and toDebugString walks a value recursively into
 * JSON-like text.
 */
#include "embedding/encodable_value.h"

#include <sstream>

namespace embedding {

EncodableMap::EncodableMap(std::initializer_list<Entry> entries) {
  for (const auto& entry : entries) set(entry.first, entry.second);
}

void EncodableMap::set(EncodableValue key, EncodableValue value) {
  // Replacing in place keeps the key at its first position in insertion order.
  if (EncodableValue* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

void EncodableMap::append(EncodableValue key, EncodableValue value) {
  entries_.emplace_back(std::move(key), std::move(value));
}

EncodableValue& EncodableMap::operator[](const EncodableValue& key) {
  if (EncodableValue* existing = find(key)) return *existing;
  // A missing key is appended with a null value, and a reference to it is returned. That reference
  // is invalidated by any later insertion that grows the vector.
  entries_.emplace_back(key, EncodableValue());
  return entries_.back().second;
}

const EncodableValue* EncodableMap::find(const EncodableValue& key) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

EncodableValue* EncodableMap::find(const EncodableValue& key) {
  // The mutable overload reuses the const search and casts the result back, which is sound because
  // *this is non-const here.
  return const_cast<EncodableValue*>(std::as_const(*this).find(key));
}

const EncodableValue* EncodableMap::find(const char* key) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    // Only string keys can match, so entries keyed by numbers or other kinds are skipped.
    const auto* text = it->first.getIf<std::string>();
    if (text && *text == key) return &it->second;
  }
  return nullptr;
}

std::string EncodableMap::stringAt(const char* key) const {
  const EncodableValue* value = find(key);
  const std::string* text = value ? value->getIf<std::string>() : nullptr;
  return text ? *text : std::string();
}

EncodableValue* EncodableMap::find(const char* key) {
  return const_cast<EncodableValue*>(std::as_const(*this).find(key));
}

// Unlike find, this removes every entry with an equal key, which matters once append() has stored
// duplicates. It returns whether any entry was removed.
bool EncodableMap::erase(const EncodableValue& key) {
  bool erased = false;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->first == key) {
      it = entries_.erase(it);
      erased = true;
    } else {
      ++it;
    }
  }
  return erased;
}

bool EncodableMap::operator==(const EncodableMap& other) const {
  // Sizes are compared first. Then each key must find an equal value in other, so {a:1, b:2}
  // equals {b:2, a:1}.
  if (size() != other.size()) return false;
  for (const auto& [key, value] : entries_) {
    const EncodableValue* theirs = other.find(key);
    if (!theirs || !(*theirs == value)) return false;
  }
  return true;
}

int64_t EncodableValue::longValue() const {
  // Only int32 and int64 are widened, so a double such as 2.0 gives 0.
  if (const auto* v = getIf<int32_t>()) return *v;
  if (const auto* v = getIf<int64_t>()) return *v;
  return 0;
}

bool EncodableValue::operator==(const EncodableValue& other) const {
  // The variant compares the alternative first, so an int32 5 and an int64 5 are not equal.
  return static_cast<const EncodableVariant&>(*this) == static_cast<const EncodableVariant&>(other);
}

namespace {

template <typename T>
void writeNumbers(std::ostringstream& out, const std::vector<T>& values) {
  out << '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out << ", ";
    // Without the cast, uint8_t would stream as a character; with it, a byte of value 65 prints as
    // 65.
    if constexpr (std::is_same_v<T, uint8_t>) {
      out << static_cast<int>(values[i]);
    } else {
      out << values[i];
    }
  }
  out << ']';
}

void write(std::ostringstream& out, const EncodableValue& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out << "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out << (v ? "true" : "false");
        } else if constexpr (std::is_same_v<T, std::string>) {
          // Strings are quoted but not escaped.
          out << '"' << v << '"';
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          out << '[';
          for (size_t i = 0; i < v.size(); ++i) {
            if (i) out << ", ";
            write(out, v[i]);
          }
          out << ']';
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          out << '{';
          bool first = true;
          for (const auto& [key, item] : v) {
            if (!first) out << ", ";
            first = false;
            write(out, key);
            out << ": ";
            write(out, item);
          }
          out << '}';
        } else if constexpr (std::is_arithmetic_v<T>) {
          out << v;
        } else {
          writeNumbers(out, v);
        }
      },
      value.variant());
}

}  // namespace

std::string toDebugString(const EncodableValue& value) {
  std::ostringstream out;
  write(out, value);
  return out.str();
}

}  // namespace embedding
