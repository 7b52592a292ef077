/*
 * Hands the start-notice module a display callback that joins the translated text of every notice,
 * one per line, into a single warning snackbar shown for fifteen seconds.
 */
#include "lib/screens/home/start_notices_view.h"

#include <chrono>

#include "lib/core/start_notices.h"
#include "lib/ui/snackbar.h"
#include "lib/utils/app_translations.h"

namespace corvelo {

void showStartNoticesOnScreen() {
  start_notices::showWith([](const std::vector<start_notices::Notice>& notices) {
    std::string text;
    // The first text gets no leading break, so two notices give "A\nB" rather than "\nA\nB".
    for (const auto& notice : notices)
      text += (text.empty() ? "" : "\n") + trParams(notice.key, notice.params);
    // Long enough to read a path; these are said once.
    ui::showSnackbar({.kind = ui::SnackbarKind::warning,
                      .title = tr("start_notices.title"),
                      .message = text,
                      .duration = std::chrono::seconds(15)});
  });
}

}  // namespace corvelo
