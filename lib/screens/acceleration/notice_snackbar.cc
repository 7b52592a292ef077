/*
 * Turns a page's PageNotice into a snackbar message and shows it, mapping an Error notice to the
 * error kind and anything else to info.
 */
#include "lib/screens/acceleration/notice_snackbar.h"

#include "lib/ui/snackbar.h"

namespace corvelo {

void showNoticeSnackbar(const PageNotice& notice) {
  ui::SnackbarMessage message;
  message.kind = notice.kind == PageNotice::Kind::Error ? ui::SnackbarKind::error
                                                        : ui::SnackbarKind::info;
  message.title = notice.text;
  message.duration = notice.duration;
  ui::showSnackbar(message);
}

}  // namespace corvelo
