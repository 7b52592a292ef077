#pragma once

#include "runner/desktop_proxy_setting.h"

namespace environment_proxy {

// Removes from this process's environment the proxy variables it inherited that name our proxy
// (and then the no-proxy list our set script exports beside them), so that the programs this
// host starts are not pointed at a proxy that does not run. Changing the environment races with
// every thread that reads it (libcurl, GLib, the program lookup), so this is called only at
// start, before any other thread exists. True when something was removed.
bool clearInheritedVariables(const desktop_proxy::OurProxy& ours);

}  // namespace environment_proxy
