#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace embedding {

// Called once with the reply bytes; empty bytes mean that no handler took the message.
using BinaryReply = std::function<void(std::vector<uint8_t> reply)>;
using BinaryMessageHandler =
    std::function<void(const std::vector<uint8_t>& message, BinaryReply reply)>;

// Named byte channels between the host and the app logic; one handler per channel name.
class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;
  virtual void send(const std::string& channel, std::vector<uint8_t> message,
                    BinaryReply reply) = 0;
  // An empty handler removes the channel's handler.
  virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace embedding
