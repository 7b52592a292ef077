/*
 * Builds a mailto address whose body is the percent-encoded text, then asks GIO to open it with
 * the desktop's default handler. The launch runs asynchronously, and the user hears only of a
 * failure, as an error snackbar.
 */
#include "lib/screens/markdown_editor/share_text.h"

#include <gio/gio.h>

#include "lib/ui/snackbar.h"
#include "lib/utils/app_translations.h"

namespace corvelo {

std::string shareUri(const std::string& text) {
  // With no reserved characters allowed and UTF-8 not allowed, every reserved and non-ASCII byte
  // is escaped, so "a b&c" becomes "a%20b%26c" and cannot end the body parameter; the caller owns
  // the result.
  gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string uri = std::string("mailto:?body=") + escaped;
  g_free(escaped);
  return uri;
}

void shareText(const std::string& text) {
  const std::string uri = shareUri(text);
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) return;
        // The snackbar's detail is empty when the finish call gives back no GError.
        std::string message = error ? error->message : "";
        g_clear_error(&error);
        ui::showSnackbar({ui::SnackbarKind::error, tr("markdown_editor.messages.share_failed"), message});
      },
      nullptr);
}

}  // namespace corvelo
