#pragma once

#include "lib/utils/server_core_manager.h"

namespace corvelo {

// The process's account service as the host naming reaches it: ready once connected (or once
// its start has failed, which no wait would outlast); the user id only while someone is
// signed in.
ServerCoreManager::AccountAccess authServiceAccountAccess();

}  // namespace corvelo
