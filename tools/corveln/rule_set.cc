/*
 * Parses rule lines of the form "TYPE, value, ACTION" into Rule records, keeps them in the order
 * read, and routes a query by the first rule that hits. add_file reads a whole file and hands its
 * text to add_text, which reports and skips every line that does not parse. route lower-cases the
 * host once and strips its trailing dot. It evaluates the rules in order, lower-casing the URL and
 * looking up the country lazily, only when a rule first needs them.
 */
#include "tools/corveln/rule_set.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "tools/corveln/geoip_database.h"

namespace corveln {
namespace {

// Only the back also strips '\r', so lines ending in CRLF lose their carriage return.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The text in lower case: itself when it has no capital, else a copy kept in `storage`.
std::string_view lowered(std::string_view s, std::string& storage) {
  // Returns the input view unchanged when there is nothing to lower, which avoids a copy for the
  // common all-lower-case host.
  if (std::none_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return s;
  storage = lower(s);
  return storage;
}

// A suffix hits only on a label boundary: "a.example.com" hits "example.com", while
// "badexample.com" misses because the character before the suffix is 'd', not '.'.
bool has_suffix_domain(std::string_view host, std::string_view suffix) {
  if (host == suffix) return true;
  return host.size() > suffix.size() && host.ends_with(suffix) &&
         host[host.size() - suffix.size() - 1] == '.';
}

}  // namespace

std::string_view action_name(RouteAction action) {
  switch (action) {
    case RouteAction::Direct:
      return "DIRECT";
    case RouteAction::Proxy:
      return "PROXY";
    case RouteAction::Reject:
      return "REJECT";
  }
  return "?";
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  // Copied into a std::string because inet_pton needs a NUL-terminated string; the result is in
  // host byte order so masks compare directly.
  std::string s(text);
  in_addr addr{};
  if (inet_pton(AF_INET, s.c_str(), &addr) != 1) return std::nullopt;
  return ntohl(addr.s_addr);
}

std::optional<Rule> parse_rule_line(std::string_view line) {
  // The action follows the second comma, so a value can never contain a comma.
  auto first = line.find(',');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = line.find(',', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view type = trim(line.substr(0, first));
  std::string_view value = trim(line.substr(first + 1, second - first - 1));
  std::string_view act = trim(line.substr(second + 1));
  if (value.empty()) return std::nullopt;
  Rule rule{};
  if (act == "DIRECT")
    rule.action = RouteAction::Direct;
  else if (act == "PROXY")
    rule.action = RouteAction::Proxy;
  else if (act == "REJECT")
    rule.action = RouteAction::Reject;
  else
    return std::nullopt;
  if (type == "DOMAIN-SUFFIX")
    rule.kind = RuleKind::DomainSuffix;
  else if (type == "DOMAIN")
    rule.kind = RuleKind::Domain;
  else if (type == "DOMAIN-MATCH")
    rule.kind = RuleKind::DomainMatch;
  else if (type == "URL")
    rule.kind = RuleKind::Url;
  else if (type == "IP-CIDR")
    rule.kind = RuleKind::IpCidr;
  else if (type == "GEOIP")
    rule.kind = RuleKind::Geoip;
  else
    return std::nullopt;
  rule.value = lower(value);
  // A leading dot is dropped, so ".example.com" and "example.com" match the same hosts.
  if (rule.kind == RuleKind::DomainSuffix && rule.value.starts_with('.')) rule.value.erase(0, 1);
  if (rule.kind == RuleKind::IpCidr) {
    auto slash = value.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto address = parse_ipv4(value.substr(0, slash));
    std::string_view bits_text = value.substr(slash + 1);
    int bits = -1;
    auto [ptr, ec] = std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
    if (!address || ec != std::errc() || ptr != bits_text.data() + bits_text.size() || bits < 0 ||
        bits > 32)
      return std::nullopt;
    rule.mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    rule.network = *address & rule.mask;
  }
  if (rule.kind == RuleKind::Geoip) {
    if (rule.value.size() != 2) return std::nullopt;
    // Maps the lowered letters back to upper case; any other character lands outside 'A'..'Z' and
    // fails the check below.
    for (char& c : rule.value) c = static_cast<char>(c - 'a' + 'A');
    if (!std::all_of(rule.value.begin(), rule.value.end(),
                     [](char c) { return c >= 'A' && c <= 'Z'; }))
      return std::nullopt;
  }
  return rule;
}

void RuleSet::add_text(const std::string& text, const std::string& file_name,
                       const Report& report) {
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    // Every line is counted, skipped ones included, so each origin names the line as it stands in
    // the file.
    ++number;
    std::string_view line = trim(raw);
    // The section header and comments carry no rule.
    if (line.empty() || line.front() == '#' || line.front() == '{') continue;
    auto rule = parse_rule_line(line);
    const std::string origin = file_name + ":" + std::to_string(number);
    if (!rule) {
      report("skipped rule line " + origin + ": not a rule");
      continue;
    }
    rule->origin = origin;
    rules_.push_back(std::move(*rule));
  }
}

void RuleSet::add_file(const std::filesystem::path& file, const Report& report) {
  std::ifstream in(file);
  if (!in) {
    report("cannot read action file " + file.string());
    return;
  }
  std::stringstream text;
  text << in.rdbuf();
  // Only the file name, not its directory, goes into rule origins.
  add_text(text.str(), file.filename().string(), report);
}

RouteDecision RuleSet::route(const RouteQuery& query) const {
  std::string host_storage, url_storage;
  std::string_view host = lowered(query.host, host_storage);
  // A trailing dot is dropped, so "example.com." matches the same rules as "example.com".
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  // Parsed once for all IP-CIDR and GEOIP rules; a host that is not an IPv4 literal never hits
  // either kind.
  const std::optional<std::uint32_t> address = parse_ipv4(host);
  std::string_view url;
  bool url_lowered = false;
  bool by_host = true;
  std::string country;
  bool country_known = false;
  for (const Rule& rule : rules_) {
    bool hit = false;
    switch (rule.kind) {
      case RuleKind::DomainSuffix:
        hit = rule.value == "*" || has_suffix_domain(host, rule.value);
        break;
      case RuleKind::Domain:
        hit = host == rule.value;
        break;
      case RuleKind::DomainMatch:
        hit = host.find(rule.value) != std::string::npos;
        break;
      case RuleKind::Url:
        if (!url_lowered) {
          url = lowered(query.url, url_storage);
          url_lowered = true;
        }
        // Cleared as soon as any URL rule is evaluated, even one that misses, so the decision
        // reports that it depended on the URL.
        by_host = false;
        hit = url.find(rule.value) != std::string::npos;
        break;
      case RuleKind::IpCidr:
        hit = address && (*address & rule.mask) == rule.network;
        break;
      case RuleKind::Geoip:
        // Without a GeoIP database, GEOIP rules never hit; with one, the country is looked up at
        // most once per query.
        if (address && geoip_) {
          if (!country_known) {
            country = geoip_->country_of(*address);
            country_known = true;
          }
          hit = country == rule.value;
        }
        break;
    }
    if (hit) return {rule.action, &rule, by_host};
  }
  // No rule hit: the default action is returned, with no rule attached.
  return {default_, nullptr, by_host};
}

}  // namespace corveln
