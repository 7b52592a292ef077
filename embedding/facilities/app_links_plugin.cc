/*
 * Forwards the links the application is asked to open to the app logic on one method channel. The
 * constructor connects to the open signal of the default GApplication, when one exists. Each
 * opened file's URI is sent to the app logic as onLink, and the first URI received is kept for
 * getInitialLink. The destructor disconnects the signal so it cannot reach a destroyed plugin.
 */
#include <gtk/gtk.h>

#include "embedding/facilities/channel_plugin.h"
#include "embedding/facilities/facilities.h"

namespace embedding {
namespace {

// Forwards links the application is asked to open (its "open" signal) to the app logic, and
// keeps the first one for the app logic's start-up query.
class AppLinksPlugin : public ChannelPlugin {
 public:
  explicit AppLinksPlugin(PluginRegistrar& registrar)
      : ChannelPlugin(registrar, "corvelo/app_links") {
    if (GApplication* app = g_application_get_default()) {
      application_ = app;
      openHandler_ = g_signal_connect(app, "open", G_CALLBACK(onOpen), this);
    }
  }
  ~AppLinksPlugin() override {
    if (application_ && openHandler_) g_signal_handler_disconnect(application_, openHandler_);
  }

 private:
  static void onOpen(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
    auto* self = static_cast<AppLinksPlugin*>(data);
    for (gint i = 0; i < count; ++i) {
      g_autofree char* uri = g_file_get_uri(files[i]);
      // Only the first URI is kept; later ones are still forwarded but never replace it.
      if (self->initialLink_.empty()) self->initialLink_ = uri;
      self->channel().invokeMethod("onLink", EncodableMap{{"uri", std::string(uri)}});
    }
  }

  void handle(const MethodCall& call, std::unique_ptr<MethodResult> result) override {
    if (call.method != "getInitialLink") {
      result->notImplemented();
      return;
    }
    // Null, not an empty string, when no link has arrived.
    result->success(initialLink_.empty() ? EncodableValue() : EncodableValue(initialLink_));
  }

  GApplication* application_ = nullptr;
  gulong openHandler_ = 0;
  std::string initialLink_;
};

}  // namespace

void registerAppLinksPlugin(PluginRegistrar& registrar) {
  registrar.addPlugin(std::make_unique<AppLinksPlugin>(registrar));
}

}  // namespace embedding
