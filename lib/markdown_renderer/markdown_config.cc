/*
 * Holds the default heading sizes and dividers, and finds the config for each tag. The constructor
 * keys each config by its own tag, skipping nulls, and a later config for the same tag replaces an
 * earlier one. Each accessor returns the stored config when it is of the expected type, and
 * otherwise a function-local static default that all MarkdownConfig objects share.
 */
#include "lib/markdown_renderer/markdown_config.h"

#include <array>

namespace corvelo::markdown {

// Only levels 1 to 3 get a divider; divider() returns none for 4 to 6.
const HeadingDivider HeadingDivider::h1{4.8, 0xFFD7DDE3, 1};
const HeadingDivider HeadingDivider::h2{3.6, 0xFFD7DDE3, 1};
const HeadingDivider HeadingDivider::h3{2.4, 0xFFD7DDE3, 1};

HeadingConfig::HeadingConfig(int level) : level_(level) {
  // Indexed by level - 1; at() throws std::out_of_range for a level outside 1 to 6.
  static constexpr std::array<double, 6> sizes = {32, 24, 20, 16, 16, 16};
  style = TextStyle{.fontSize = sizes.at(level - 1), .fontWeight = 700, .height = 1.25};
}

std::optional<HeadingDivider> HeadingConfig::divider() const {
  switch (level_) {
    case 1: return HeadingDivider::h1;
    case 2: return HeadingDivider::h2;
    case 3: return HeadingDivider::h3;
    default: return std::nullopt;
  }
}

MarkdownConfig::MarkdownConfig(std::vector<std::shared_ptr<const WidgetConfig>> configs) {
  for (auto& config : configs)
    if (config) configs_[config->tag()] = std::move(config);
}

template <typename Config>
const Config& MarkdownConfig::get(const std::string& tag) const {
  // One static per Config type, so the returned reference stays valid after this MarkdownConfig is
  // gone.
  static const Config fallback;
  auto found = configs_.find(tag);
  if (found == configs_.end()) return fallback;
  if (auto* typed = dynamic_cast<const Config*>(found->second.get())) return *typed;
  return fallback;
}

const HeadingConfig& MarkdownConfig::heading(int level) const {
  static const std::array<HeadingConfig, 6> fallbacks = {
      HeadingConfig(1), HeadingConfig(2), HeadingConfig(3),
      HeadingConfig(4), HeadingConfig(5), HeadingConfig(6)};
  const HeadingConfig& fallback = fallbacks.at(level - 1);
  auto found = configs_.find("h" + std::to_string(level));
  if (found == configs_.end()) return fallback;
  auto* typed = dynamic_cast<const HeadingConfig*>(found->second.get());
  // A config stored under "h2" whose own level is not 2 is ignored in favour of the default.
  return typed && typed->level() == level ? *typed : fallback;
}

std::shared_ptr<const PreConfig> MarkdownConfig::prePtr() const {
  // Unlike the accessors that return references, this one returns shared ownership, so a caller
  // can keep the pre config beyond the lifetime of this object.
  static const auto fallback = std::make_shared<const PreConfig>();
  auto found = configs_.find("pre");
  if (found != configs_.end())
    if (auto typed = std::dynamic_pointer_cast<const PreConfig>(found->second)) return typed;
  return fallback;
}

const PConfig& MarkdownConfig::p() const { return get<PConfig>("p"); }
const CodeConfig& MarkdownConfig::code() const { return get<CodeConfig>("code"); }
const LinkConfig& MarkdownConfig::a() const { return get<LinkConfig>("a"); }
const BlockquoteConfig& MarkdownConfig::blockquote() const {
  return get<BlockquoteConfig>("blockquote");
}
const ListConfig& MarkdownConfig::li() const { return get<ListConfig>("li"); }
const TableConfig& MarkdownConfig::table() const { return get<TableConfig>("table"); }
const HrConfig& MarkdownConfig::hr() const { return get<HrConfig>("hr"); }
const ImgConfig& MarkdownConfig::img() const { return get<ImgConfig>("img"); }
const CheckBoxConfig& MarkdownConfig::input() const { return get<CheckBoxConfig>("input"); }

}  // namespace corvelo::markdown
