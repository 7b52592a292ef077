#pragma once

#include <string>

#include "http_test_server.h"

namespace corvelo::testing {

// A deterministic body of the given size.
std::string pattern(size_t size);

// The origin server's routes: /hello, /echo (every method), /status/<n>, /redirect, /loop,
// /large (8 MiB), /gated (second piece after openGate()), /trickle (six pieces 80 ms apart),
// /stall (one piece, then silence), /hang (no answer), /drop (cut off mid-body).
void originRoutes(httplib::Server& s, HttpTestServer& self);

// A proxy stand-in that answers every request itself with "via proxy <method> <target>".
void proxyRoutes(httplib::Server& s, HttpTestServer& self);

}  // namespace corvelo::testing
