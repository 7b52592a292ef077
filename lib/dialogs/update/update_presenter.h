#pragma once
// The update service's presenter on the UI layer: its dialogs, snackbars for its notices, and
// the app's end through the given closer (which stops the proxy and resets the desktop proxy
// before the window, and with it the process, goes).

#include <functional>
#include <memory>

#include "lib/services/shell/update_service.h"

namespace corvelo {

std::shared_ptr<UpdatePresenter> makeDialogUpdatePresenter(std::function<Task<void>()> endApp);

}  // namespace corvelo
