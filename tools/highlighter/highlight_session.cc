/*
 * Turns one JSON request line into one JSON reply line. It keeps a highlighter per view number in
 * views_ between calls, so a later request on the same view reuses it. Parsing runs without
 * exceptions. Text that is not a JSON object, or that lacks the request number, view or code, gets
 * an empty answer.
 */
#include "tools/highlighter/highlight_session.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace corvelo::highlighter {

namespace {

// Requests further than this are cut to it: a view asks for what it shows.
constexpr int kMostLines = 4096;

}  // namespace

std::string HighlightSession::handle(std::string_view line) {
  const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
  if (!request.is_object()) return "";
  // A close is checked first, so a line that carries both close and request counts only as a
  // close.
  if (const auto close = request.find("close"); close != request.end()) {
    if (close->is_number_unsigned()) views_.erase(close->get<uint64_t>());
    return "";
  }
  const auto number = request.find("request");
  const auto view = request.find("view");
  const auto code = request.find("code");
  if (number == request.end() || view == request.end() || code == request.end() ||
      !view->is_number_unsigned() || !code->is_string())
    return "";
  const std::string language = request.value("language", "");
  View& state = views_[view->get<uint64_t>()];
  // A view whose language changes gets a fresh highlighter; the same language keeps the one
  // already holding earlier text.
  if (!state.highlighter || state.language != language) {
    state.language = language;
    state.highlighter = std::make_unique<markdown::GrowingHighlighter>(language);
  }
  state.highlighter->setText(code->get<std::string>());
  const int first = std::max(0, request.value("first", 0));
  // For example, first 10 with last 9000 is cut to 4106.
  const int last = std::min(request.value("last", 0), first + kMostLines);
  nlohmann::json lines = nlohmann::json::array();
  for (const auto& nodes : state.highlighter->lines(first, last)) {
    nlohmann::json out = nlohmann::json::array();
    for (const markdown::HiNode& node : nodes) out.push_back({node.className, node.text});
    lines.push_back(std::move(out));
  }
  const nlohmann::json reply = {{"request", *number}, {"first", first}, {"lines", lines}};
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvelo::highlighter
