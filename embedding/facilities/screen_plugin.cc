/*
 * Answers the app logic's getPrimaryDisplay query with the size, scale factor and work area of one
 * monitor read through GDK. Any other method is not implemented.
 */
#include <gtk/gtk.h>

#include "embedding/facilities/channel_plugin.h"
#include "embedding/facilities/facilities.h"

namespace embedding {
namespace {

class ScreenPlugin : public ChannelPlugin {
 public:
  explicit ScreenPlugin(PluginRegistrar& registrar) : ChannelPlugin(registrar, "corvelo/screen") {}

 private:
  void handle(const MethodCall& call, std::unique_ptr<MethodResult> result) override {
    if (call.method != "getPrimaryDisplay") {
      result->notImplemented();
      return;
    }
    GdkDisplay* display = gdk_display_get_default();
    // Falls back to the first monitor when the display names no primary one. With no display or no
    // monitor, the call ends in a no-display error.
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) {
      result->error("no-display", "no monitor is connected");
      return;
    }
    GdkRectangle geometry;
    GdkRectangle workArea;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workArea);
    // Widths and heights go out as int32 values, while the integer scale factor is widened to
    // double, so a factor of 2 is sent as 2.0.
    result->success(EncodableMap{
        {"width", geometry.width},
        {"height", geometry.height},
        {"scaleFactor", static_cast<double>(gdk_monitor_get_scale_factor(monitor))},
        {"workAreaWidth", workArea.width},
        {"workAreaHeight", workArea.height},
    });
  }
};

}  // namespace

void registerScreenPlugin(PluginRegistrar& registrar) {
  registrar.addPlugin(std::make_unique<ScreenPlugin>(registrar));
}

}  // namespace embedding
