#pragma once
// The program corvelu runs. The host looks it up too, before it starts corvelu, so that a
// missing daemon is told to the user instead of ending in restarts.
namespace corvelu {

inline constexpr const char* kMediaDaemon = "minidlnad";

}  // namespace corvelu
