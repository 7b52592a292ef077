#pragma once
// Opens links in the desktop's browser through the host's URL launcher. Only web links
// (http and https) are opened: links can come from the remote configuration, and another
// scheme (file:, a custom handler) would let that configuration start local programs.

#include <memory>
#include <string>
#include <string_view>

#include "embedding/binary_messenger.h"
#include "lib/core/async/task.h"

namespace corvelo {

// True for an absolute http or https URL with a host.
bool isWebLink(std::string_view url);

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Answers whether the link was opened; false for a link that is not a web link.
  Task<bool> open(std::string url);

  static void install(std::unique_ptr<UrlOpener> opener);
  // Null before start-up installed one.
  static UrlOpener* instance();

 protected:
  virtual Task<bool> launch(std::string url) = 0;
};

std::unique_ptr<UrlOpener> makeChannelUrlOpener(embedding::BinaryMessenger& messenger);

}  // namespace corvelo
