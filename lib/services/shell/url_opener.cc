/*
 * Opens links only after checking them: open() runs isWebLink() and only then calls the virtual
 * launch(), which the channel implementation sends as a "launch" call with the URL under "url" on
 * "corvelo/url_launcher". The opener for the process is kept in a holder set by install() and read
 * by instance().
 */
#include "lib/services/shell/url_opener.h"

#include <glib.h>

#include "lib/core/channel/async_method_channel.h"

namespace corvelo {
namespace {

using embedding::EncodableMap;
using embedding::EncodableValue;

std::unique_ptr<UrlOpener>& holder() {
  static std::unique_ptr<UrlOpener> opener;
  return opener;
}

class ChannelUrlOpener : public UrlOpener {
 public:
  explicit ChannelUrlOpener(embedding::BinaryMessenger& messenger) : channel_(messenger, "corvelo/url_launcher") {}

 protected:
  Task<bool> launch(std::string url) override {
    auto answer = co_await channel_.invoke("launch", arguments(std::move(url)));
    const bool* opened = answer.getIf<bool>();
    // Any answer other than a boolean true, including an empty or non-boolean one, counts as not
    // opened.
    co_return opened && *opened;
  }

 private:
  static EncodableValue arguments(std::string url) { return EncodableValue(EncodableMap{{"url", EncodableValue(std::move(url))}}); }

  AsyncMethodChannel channel_;
};

}  // namespace

bool isWebLink(std::string_view url) {
  const std::string text(url);
  // Parsed with GLib as an absolute URI; a relative or unparsable string gives null and is
  // rejected.
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  const char* host = g_uri_get_host(uri);
  const bool web = (g_ascii_strcasecmp(scheme.c_str(), "http") == 0 || g_ascii_strcasecmp(scheme.c_str(), "https") == 0) &&
                   host && *host;
  // Released on every path that got past the parse.
  g_uri_unref(uri);
  return web;
}

Task<bool> UrlOpener::open(std::string url) {
  if (!isWebLink(url)) co_return false;
  co_return co_await launch(std::move(url));
}

void UrlOpener::install(std::unique_ptr<UrlOpener> opener) {
  holder() = std::move(opener);
}

UrlOpener* UrlOpener::instance() {
  return holder().get();
}

std::unique_ptr<UrlOpener> makeChannelUrlOpener(embedding::BinaryMessenger& messenger) {
  return std::make_unique<ChannelUrlOpener>(messenger);
}

}  // namespace corvelo
