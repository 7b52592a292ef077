#pragma once
// The start of the network stack can be held: transfers begun meanwhile wait, not yet handed to
// curl, until it is released. The app's start holds it so that curl and OpenSSL set themselves
// up (and the first connections are made) after the first frame with content, not before it.
// The release also begins loading libcurl (curl_library.h), which transfers then wait for.

#include <functional>

#include "lib/core/async/scheduler.h"

namespace corvelo::network_start {

// From now on, whenReleased keeps its starts until release(), or until limit has passed (so a
// window that never draws does not keep the app offline).
void hold(Duration limit);
// Runs every kept start, in the order they came, and runs later ones at once; begins
// loading libcurl.
void release();
bool held();
// Runs start now when the network is not held, else at release(). Main loop only.
void whenReleased(std::function<void()> start);

}  // namespace corvelo::network_start
