#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/screens/acceleration/page_notice.h"
#include "lib/screens/acceleration/proxy_control.h"

namespace corvelo {

// The accelerator settings' behaviour: the local proxy's ports, sharing with the local
// network, PAC use; validated, stored and applied to a running proxy. The share password
// lives in the desktop's secret store, never in the settings file. No widgets.
class AcceleratorSettings {
 public:
  static constexpr int64_t kDefaultHttpPort = 2022;
  static constexpr int64_t kDefaultSocksPort = 1088;
  static constexpr int64_t kDefaultSharePort = 8088;
  static constexpr int64_t kMinPort = 1024;
  static constexpr int64_t kMaxPort = 65535;
  static constexpr size_t kMinCredentialLength = 3;
  static constexpr const char* kSharePasswordKey = "sharePass";
  static constexpr const char* kSharePasswordLabel = "Corvelo share password";

  // What the page edits, as shown.
  struct Values {
    std::string httpPort, socksPort, sharePort, shareUser, sharePassword;
    bool sharingEnabled = false;
    bool authRequired = false;
    bool usePac = false;
  };

  explicit AcceleratorSettings(PageServices services);
  ~AcceleratorSettings();
  AcceleratorSettings(const AcceleratorSettings&) = delete;
  AcceleratorSettings& operator=(const AcceleratorSettings&) = delete;

  Task<void> loadSettings();
  // Validates, stores, restarts a running proxy; false when a check failed (its message shown).
  Task<bool> saveSettings();

  Values values;
  bool publicAddress() const { return publicAddress_; }
  const std::vector<std::string>& localAddresses() const { return localAddresses_; }
  const std::optional<std::string>& selectedShareAddress() const { return selectedShareAddress_; }
  void selectShareAddress(const std::string& address);

  // The message key of the first check that fails, none when the values may be stored.
  static std::optional<std::string> validate(const Values& values);
  // A port field as a number: its default when it holds no decimal integer.
  static int64_t portOf(const std::string& text, int64_t defaultPort);

  std::function<void()> onChanged;
  std::function<void(const PageNotice&)> onNotice;

 private:
  Task<std::string> loadSharePassword();
  Task<bool> storeSharePassword(std::string password);
  void changed();

  PageServices services_;
  bool publicAddress_ = false;
  std::vector<std::string> localAddresses_{"127.0.0.1"};
  std::optional<std::string> selectedShareAddress_;
  Lifetime lifetime_;
};

}  // namespace corvelo
