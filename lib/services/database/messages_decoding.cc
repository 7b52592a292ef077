#include "lib/services/database/messages_decoding.h"
#include "lib/core/json_depth.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace corvelo::database {
namespace {

// Builds the value as the parser reports it, taking over each text the parser hands out. An
// object's members are gathered first and its map made at its end with room for all of
// them: a map that grows copies its pairs (their keys are const), and one of them may hold an
// answer of many megabytes.
template <typename Json>
class MovingBuilder : public nlohmann::json_sax<Json> {
 public:
  using typename nlohmann::json_sax<Json>::number_integer_t;
  using typename nlohmann::json_sax<Json>::number_unsigned_t;
  using typename nlohmann::json_sax<Json>::number_float_t;
  using typename nlohmann::json_sax<Json>::string_t;
  using typename nlohmann::json_sax<Json>::binary_t;

  explicit MovingBuilder(Json& root) : root_(root) {}

  bool null() override { return place(nullptr); }
  bool boolean(bool value) override { return place(value); }
  bool number_integer(number_integer_t value) override { return place(value); }
  bool number_unsigned(number_unsigned_t value) override { return place(value); }
  bool number_float(number_float_t value, const string_t&) override { return place(value); }
  bool string(string_t& value) override { return place(std::move(value)); }
  bool binary(binary_t& value) override { return place(std::move(value)); }
  bool start_object(std::size_t) override { return open(Json::value_t::object); }
  bool key(string_t& key) override {
    open_.back().members.emplace_back(std::move(key), Json());
    return true;
  }
  bool end_object() override {
    Frame& frame = open_.back();
    auto& map = frame.container->template get_ref<typename Json::object_t&>();
    if constexpr (requires { map.reserve(frame.members.size()); })
      map.reserve(frame.members.size());
    // A key that comes again keeps its first place and takes the later value.
    for (auto& [key, value] : frame.members) map[std::move(key)] = std::move(value);
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Json::value_t::array); }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Frame {
    Json* container;
    std::vector<std::pair<std::string, Json>> members;  // of an object, until its end
  };

  template <typename Value>
  Json* put(Value&& value) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    Frame& parent = open_.back();
    if (parent.container->is_array()) {
      auto& items = parent.container->template get_ref<typename Json::array_t&>();
      items.emplace_back(std::forward<Value>(value));
      return &items.back();
    }
    Json& slot = parent.members.back().second;
    slot = Json(std::forward<Value>(value));
    return &slot;
  }
  template <typename Value>
  bool place(Value&& value) {
    put(std::forward<Value>(value));
    return true;
  }
  bool open(typename Json::value_t kind) {
    Json* container = put(kind);
    open_.push_back(Frame{container, {}});
    return true;
  }

  Json& root_;
  std::vector<Frame> open_;
};

// Reads the text as nlohmann's lexer and parser read it (RFC 8259 with a UTF-8 byte order
// mark allowed in front, UTF-8 checked as they check it) and tells the builder what it finds.
// Texts are scanned a run of plain characters at a time and appended whole, where the lexer
// takes one character at a time: an answer of many megabytes is one scan.
template <typename Json>
class Reader {
 public:
  // The parser takes a NUL byte for the end of its input (within a text it would be refused).
  Reader(std::string_view text, MovingBuilder<Json>& builder)
      : at_(text.data()),
        end_(text.data() + std::min(text.size(), text.find('\0'))),
        builder_(builder) {}

  bool readWhole() {
    if (at_ != end_ && byte() == 0xEF) {
      if (end_ - at_ < 3 || byteAt(1) != 0xBB || byteAt(2) != 0xBF) return false;
      at_ += 3;
    }
    std::vector<char> open;  // '{' or '[' of each container not yet closed
    for (;;) {
      const Step step = readValue(open);
      if (step == Step::failed) return false;
      if (step == Step::opened) continue;
      // After a value: the end of its containers, or the next member.
      for (;;) {
        skipSpace();
        if (open.empty()) return at_ == end_;
        if (at_ == end_) return false;
        const char c = *at_++;
        if (open.back() == '[') {
          if (c == ',') break;
          if (c != ']') return false;
          builder_.end_array();
        } else {
          if (c == ',') {
            if (!readKey()) return false;
            break;
          }
          if (c != '}') return false;
          builder_.end_object();
        }
        open.pop_back();
      }
    }
  }

 private:
  unsigned char byte() const { return static_cast<unsigned char>(*at_); }
  unsigned char byteAt(std::ptrdiff_t offset) const {
    return static_cast<unsigned char>(at_[offset]);
  }
  void skipSpace() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }
  bool take(char c) {
    skipSpace();
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  enum class Step { failed, done, opened };
  static Step doneIf(bool read) { return read ? Step::done : Step::failed; }

  // One value, or the opening of a container that holds some (its first key read): the loop
  // reads what it holds, so that no depth of nesting deepens the stack.
  Step readValue(std::vector<char>& open) {
    skipSpace();
    if (at_ == end_) return Step::failed;
    switch (*at_) {
      case '{':
        ++at_;
        builder_.start_object(static_cast<std::size_t>(-1));
        if (take('}')) return doneIf(builder_.end_object());
        open.push_back('{');
        return readKey() ? Step::opened : Step::failed;
      case '[':
        ++at_;
        builder_.start_array(static_cast<std::size_t>(-1));
        if (take(']')) return doneIf(builder_.end_array());
        open.push_back('[');
        return Step::opened;
      case '"': {
        std::string text;
        return doneIf(readString(text) && builder_.string(text));
      }
      case 't':
        return doneIf(readWord("true") && builder_.boolean(true));
      case 'f':
        return doneIf(readWord("false") && builder_.boolean(false));
      case 'n':
        return doneIf(readWord("null") && builder_.null());
      default:
        return doneIf(readNumber());
    }
  }

  bool readKey() {
    std::string key;
    if (!take('"')) return false;
    --at_;
    if (!readString(key)) return false;
    builder_.key(key);
    return take(':');
  }

  bool readWord(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::string_view(at_, word.size()) != word)
      return false;
    at_ += word.size();
    return true;
  }

  // The number's text by the JSON grammar, valued by nlohmann's own parser, so that integers,
  // unsigned integers and floats come out exactly as it makes them.
  bool readNumber() {
    const char* start = at_;
    auto digits = [this] {
      const char* from = at_;
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
      return at_ != from;
    };
    if (at_ != end_ && *at_ == '-') ++at_;
    if (at_ != end_ && *at_ == '0')
      ++at_;
    else if (!digits())
      return false;
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (!digits()) return false;
    }
    const Json number = Json::parse(start, at_, nullptr, false);
    if (number.is_number_unsigned())
      return builder_.number_unsigned(number.template get<typename Json::number_unsigned_t>());
    if (number.is_number_integer())
      return builder_.number_integer(number.template get<typename Json::number_integer_t>());
    if (number.is_number_float())
      return builder_.number_float(number.template get<typename Json::number_float_t>(), {});
    return false;
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // The four hex digits after "\u"; -1 when they are not.
  int readHex4() {
    if (end_ - at_ < 4) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexValue(at_[i]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    at_ += 4;
    return value;
  }
  static void appendUtf8(std::string& out, int code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  bool readEscape(std::string& out) {
    if (at_ == end_) return false;
    switch (*at_++) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    int code = readHex4();
    if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A high surrogate takes the low one of its pair, written as an escape too.
      if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
      at_ += 2;
      const int low = readHex4();
      if (low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(out, code);
    return true;
  }
  // The length of the well-formed UTF-8 sequence of two to four bytes at `at_`; 0 when not.
  std::size_t utf8Length() const {
    const std::ptrdiff_t left = end_ - at_;
    auto inRange = [this, left](std::ptrdiff_t i, unsigned char low, unsigned char high) {
      return i < left && byteAt(i) >= low && byteAt(i) <= high;
    };
    const unsigned char lead = byte();
    if (lead >= 0xC2 && lead <= 0xDF) return inRange(1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
      const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
      return inRange(1, low, high) && inRange(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
      const unsigned char low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
      return inRange(1, low, high) && inRange(2, 0x80, 0xBF) && inRange(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
  }
  // Where the text that starts here ends: the first quote that no backslash escapes (the end
  // of the input when there is none).
  const char* closingQuote() const {
    for (const char* from = at_;;) {
      const auto* quote = static_cast<const char*>(std::memchr(from, '"', static_cast<std::size_t>(end_ - from)));
      if (!quote) return end_;
      const char* escapes = quote;
      while (escapes != at_ && escapes[-1] == '\\') --escapes;
      if ((quote - escapes) % 2 == 0) return quote;
      from = quote + 1;
    }
  }
  // A text from its opening quote; `out` gets it unescaped. Room for it is made at once: its
  // written length bounds it.
  bool readString(std::string& out) {
    ++at_;
    out.reserve(static_cast<std::size_t>(closingQuote() - at_));
    for (;;) {
      const char* run = at_;
      while (at_ != end_ && byte() >= 0x20 && byte() < 0x80 && *at_ != '"' && *at_ != '\\') ++at_;
      while (at_ != end_ && byte() >= 0x80) {
        const std::size_t length = utf8Length();
        if (length == 0) return false;
        at_ += static_cast<std::ptrdiff_t>(length);
        while (at_ != end_ && byte() >= 0x20 && byte() < 0x80 && *at_ != '"' && *at_ != '\\')
          ++at_;
      }
      out.append(run, static_cast<std::size_t>(at_ - run));
      if (at_ == end_) return false;
      if (*at_ == '"') {
        ++at_;
        return true;
      }
      if (*at_ != '\\') return false;  // a control character
      ++at_;
      if (!readEscape(out)) return false;
    }
  }

  const char* at_;
  const char* end_;
  MovingBuilder<Json>& builder_;
};

}  // namespace

template <typename Json>
Json decodeJsonText(std::string_view text) {
  Json root;
  MovingBuilder<Json> builder(root);
  if (!Reader<Json>(text, builder).readWhole()) return Json(Json::value_t::discarded);
  return root;
}

std::size_t dropTooDeepValues(nlohmann::ordered_json& messages) {
  if (!messages.is_array()) return 0;
  std::size_t dropped = 0;
  // The list is level 1 and a message level 2, so a message's values may go the bound less 2.
  const std::size_t valueBound = kJsonDepthBound - 2;
  for (auto& message : messages) {
    if (!message.is_object()) {
      if (jsonDeeperThan(message, valueBound + 1)) {
        message = nullptr;
        ++dropped;
      }
      continue;
    }
    for (auto it = message.begin(); it != message.end();) {
      if (jsonDeeperThan(it.value(), valueBound)) {
        it = message.erase(it);
        ++dropped;
      } else {
        ++it;
      }
    }
  }
  return dropped;
}

template nlohmann::ordered_json decodeJsonText<nlohmann::ordered_json>(std::string_view);
template nlohmann::json decodeJsonText<nlohmann::json>(std::string_view);

}  // namespace corvelo::database
