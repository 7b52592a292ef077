/*
 * Opens a URL with the desktop's default handler when the app logic calls "launch" on the
 * "corvelo/url_launcher" channel. The launch runs asynchronously, and its completion callback
 * answers the call with whether the launch worked.
 */
#include <gio/gio.h>

#include "embedding/facilities/channel_plugin.h"
#include "embedding/facilities/facilities.h"

namespace embedding {
namespace {

class UrlLauncherPlugin : public ChannelPlugin {
 public:
  explicit UrlLauncherPlugin(PluginRegistrar& registrar)
      : ChannelPlugin(registrar, "corvelo/url_launcher") {}

 private:
  void handle(const MethodCall& call, std::unique_ptr<MethodResult> result) override {
    // "launch" is the only method; anything else is answered as not implemented.
    if (call.method != "launch") {
      result->notImplemented();
      return;
    }
    const auto* url = argument<std::string>(call, "url");
    // A missing, non-string or empty url is refused before anything is launched.
    if (!url || url->empty()) {
      result->error("bad-arguments", "launch needs a url");
      return;
    }
    // The desktop's handler is started asynchronously so the main loop never waits for it.
    g_app_info_launch_default_for_uri_async(
        url->c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* res, gpointer data) {
          // Takes back ownership of the MethodResult released into the callback data, so the
          // result is answered and freed exactly once when the launch finishes.
          std::unique_ptr<MethodResult> result(static_cast<MethodResult*>(data));
          g_autoptr(GError) error = nullptr;
          bool launched = g_app_info_launch_default_for_uri_finish(res, &error);
          // A failed launch is only logged; the caller gets success(false) rather than an error.
          if (!launched) g_message("Could not open the link: %s", error->message);
          result->success(EncodableValue(launched));
        },
        result.release());
  }
};

}  // namespace

void registerUrlLauncherPlugin(PluginRegistrar& registrar) {
  registrar.addPlugin(std::make_unique<UrlLauncherPlugin>(registrar));
}

}  // namespace embedding
