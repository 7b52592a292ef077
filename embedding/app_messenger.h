#pragma once

#include <map>
#include <memory>

#include "embedding/applogic_abi.h"
#include "embedding/binary_messenger.h"

namespace embedding {

// The app logic's side of the engine boundary: a binary messenger over the C interface the
// entry receives.
class AppMessenger : public BinaryMessenger {
 public:
  explicit AppMessenger(const CorveloMessengerApi* api);
  ~AppMessenger() override;

  void send(const std::string& channel, std::vector<uint8_t> message,
            BinaryReply reply) override;
  void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

 private:
  struct Registration {
    AppMessenger* owner;
    BinaryMessageHandler handler;
  };
  const CorveloMessengerApi* api_;
  std::map<std::string, std::unique_ptr<Registration>> handlers_;
};

}  // namespace embedding
