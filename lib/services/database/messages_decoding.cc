#include "lib/services/database/messages_decoding.h"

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

}  // namespace

template <typename Json>
Json decodeJsonText(std::string_view text) {
  Json root;
  MovingBuilder<Json> builder(root);
  const bool whole = Json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                     nlohmann::detail::input_format_t::json, true);
  if (!whole) return Json(Json::value_t::discarded);
  return root;
}

template nlohmann::ordered_json decodeJsonText<nlohmann::ordered_json>(std::string_view);
template nlohmann::json decodeJsonText<nlohmann::json>(std::string_view);

}  // namespace corvelo::database
