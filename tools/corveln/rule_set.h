#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corveln {

class GeoipDatabase;

enum class RouteAction { Direct, Proxy, Reject };
std::string_view action_name(RouteAction action);

enum class RuleKind { DomainSuffix, Domain, DomainMatch, Url, IpCidr, Geoip };

struct Rule {
  RuleKind kind;
  std::string value;  // lower case; for IP-CIDR the text as written
  std::uint32_t network = 0;
  std::uint32_t mask = 0;
  RouteAction action;
  std::string origin;  // "file:line", for the log
};

// What a request is routed by: its host (a name or an address literal) and its URL text
// (the absolute URI of a plain request, "host:port" of a tunnel).
struct RouteQuery {
  std::string_view host;
  std::string_view url;
};

struct RouteDecision {
  RouteAction action;
  const Rule* rule;  // null when no rule matched and the default applied
  // No URL rule took part, so the decision holds for every URL on the same host and port.
  bool by_host = true;
};

// The rule lines of the action files, matched first to last.
class RuleSet {
 public:
  using Report = std::function<void(const std::string& line)>;

  // Parses one action file's text; a line that does not parse is reported once and skipped.
  void add_text(const std::string& text, const std::string& file_name, const Report& report);
  // Reads a file; a missing or unreadable file is reported and adds nothing.
  void add_file(const std::filesystem::path& file, const Report& report);

  void set_default(RouteAction action) { default_ = action; }
  void set_geoip(const GeoipDatabase* db) { geoip_ = db; }
  std::size_t size() const { return rules_.size(); }
  const std::vector<Rule>& rules() const { return rules_; }

  // IP-CIDR and GEOIP rules match address literals only, so a named host is never
  // resolved just to be routed (that would leak every proxied name to the local resolver).
  RouteDecision route(const RouteQuery& query) const;

 private:
  std::vector<Rule> rules_;
  RouteAction default_ = RouteAction::Proxy;
  const GeoipDatabase* geoip_ = nullptr;
};

// Parses one rule line "TYPE,VALUE,ACTION"; nullopt when it is not a rule.
std::optional<Rule> parse_rule_line(std::string_view line);
// Reads a dotted IPv4 address in host byte order.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);

}  // namespace corveln
