#pragma once

#include "lib/screens/acceleration/page_notice.h"

namespace corvelo {

// Shows a page behaviour's notice as the window's snackbar.
void showNoticeSnackbar(const PageNotice& notice);

}  // namespace corvelo
