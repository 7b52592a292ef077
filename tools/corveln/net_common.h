#pragma once

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

namespace corveln {

using asio::ip::tcp;

// Completion token that hands back (error_code, result...) instead of throwing, so the
// ordinary ends of a connection (EOF, reset, timeout) are plain values on the hot path.
constexpr auto nothrow = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace corveln
