#pragma once
// JSON from outside (a service's answer, a notebook another program wrote) may nest as deep as
// its bytes allow. nlohmann's parser and destructor keep their own stack, but its copy,
// comparison and dump() recurse once per level, so a value 100,000 levels deep ends the
// process on the stack. These helpers walk a value with a stack of their own, and the parse
// refuses what nests deeper than any value this app reads.

#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvelo {

// Deeper than this no answer, setting or stored message of ours nests; far below where the
// recursive operations run out of stack.
inline constexpr std::size_t kJsonDepthBound = 512;

// Whether some value inside `value` lies more than `bound` levels down (a scalar is level 1).
template <typename Json>
bool jsonDeeperThan(const Json& value, std::size_t bound = kJsonDepthBound) {
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [at, depth] = pending.back();
    pending.pop_back();
    if (depth > bound) return true;
    if (at->is_structured())
      for (const auto& child : *at) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

// Thrown by parseBoundedJsonOrThrow for text that nests deeper than its bound.
class JsonTooDeep : public std::runtime_error {
 public:
  JsonTooDeep() : std::runtime_error("JSON nested too deep") {}
};

// The text parsed; throws nlohmann's parse_error for text that is no JSON and JsonTooDeep for
// a value nested deeper than the bound.
template <typename Json = nlohmann::json>
Json parseBoundedJsonOrThrow(std::string_view text, std::size_t bound = kJsonDepthBound) {
  // The callback sees the depth of each container as it opens; throwing stops the parse
  // before anything deeper is built.
  return Json::parse(text, [bound](int depth, typename Json::parse_event_t event, Json&) {
    if (static_cast<std::size_t>(depth) + 1 >= bound &&
        (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start))
      throw JsonTooDeep();
    return true;
  });
}

// The text parsed, or a discarded value when it is no JSON or nests deeper than the bound.
template <typename Json = nlohmann::json>
Json parseBoundedJson(std::string_view text, std::size_t bound = kJsonDepthBound) {
  try {
    return parseBoundedJsonOrThrow<Json>(text, bound);
  } catch (const std::exception&) {
    return Json(Json::value_t::discarded);
  }
}

// Equality of two values of any depth, in the sense of nlohmann's operator== (numbers of
// different kinds compare by value), without recursion.
template <typename Json>
bool jsonEqual(const Json& a, const Json& b) {
  std::vector<std::pair<const Json*, const Json*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->is_structured() != y->is_structured()) return false;
    if (!x->is_structured()) {
      if (!(*x == *y)) return false;
      continue;
    }
    if (x->type() != y->type() || x->size() != y->size()) return false;
    if (x->is_array()) {
      for (std::size_t i = 0; i < x->size(); ++i) pending.emplace_back(&(*x)[i], &(*y)[i]);
    } else {
      for (auto it = x->begin(); it != x->end(); ++it) {
        auto other = y->find(it.key());
        if (other == y->end()) return false;
        pending.emplace_back(&it.value(), &*other);
      }
    }
  }
  return true;
}

}  // namespace corvelo
