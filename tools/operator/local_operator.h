#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/ai_provider_standin.h"
#include "fixtures/backend_standin.h"
#include "fixtures/config_host_standin.h"
#include "fixtures/web_services_standin.h"
#include "tools/operator/operator_content.h"
#include "tools/operator/operator_options.h"
#include "tools/operator/relay_process.h"

namespace corvelo::local_operator {

// The operator's own hosts stand on 127.0.0.1; the public web services on 127.0.0.2, so that
// the relays' rules can tell them apart (the operator's service domain goes direct, the rest
// through the relay); the relays on 127.0.101.1, which they also connect out from.
constexpr const char* kOperatorAddress = "127.0.0.1";
constexpr const char* kWebAddress = "127.0.0.2";

struct DemoAccount {
  const char* email;
  const char* password;
};
// Signs in on the hosted backend.
constexpr DemoAccount kDemoAccount{"demo@corvelo.test", "corvelo-demo"};
// Known only to the legacy server, which hands it over to the hosted backend at sign-in.
constexpr DemoAccount kLegacyDemoAccount{"legacy@corvelo.test", "corvelo-legacy"};

struct ServiceLine {
  std::string name;
  std::string address;
};

// Every service of the local operator, started on construction and stopped on destruction.
class LocalOperator {
 public:
  // Throws std::runtime_error when a service cannot start.
  explicit LocalOperator(const OperatorOptions& options);
  ~LocalOperator();
  LocalOperator(const LocalOperator&) = delete;
  LocalOperator& operator=(const LocalOperator&) = delete;

  // The shipped deployment values with every address pointing at these services.
  nlohmann::ordered_json deployment() const;
  // Writes deployment() to the options' file (whole, by a rename); removed on destruction.
  void writeDeployment() const;
  std::vector<ServiceLine> services() const;

 private:
  int portOf(int offset) const { return options_.portBase == 0 ? 0 : options_.portBase + offset; }
  void serveConfigHost(testing::ConfigHostStandin& host, const ContentAddresses& addresses);
  void setUpAi();

  OperatorOptions options_;
  nlohmann::ordered_json shipped_;
  std::unique_ptr<testing::WebServicesStandin> web_;
  std::unique_ptr<testing::BackendStandin> backend_;
  std::unique_ptr<testing::AIProviderStandin> ai_;
  std::vector<std::unique_ptr<RelayProcess>> relays_;
  std::vector<RelayServer> servers_;
  std::unique_ptr<testing::ConfigHostStandin> config_;
  std::unique_ptr<testing::ConfigHostStandin> backup_;
};

// The operator's check of a relay token: the daily token of the path's user and device, for
// the current UTC date or the one before (a day that turned during the request).
bool relayTokenGood(const std::string& user, const std::string& device, const std::string& token);

}  // namespace corvelo::local_operator
