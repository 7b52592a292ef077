#pragma once

#include <filesystem>
#include <string>

#include "tools/corvelu/media_options.h"

namespace corvelu {

// A name-based (version 5) UUID of the device id: the same id always gives the same UUID, so
// clients keep recognising the server across restarts.
std::string device_uuid(const std::string& device_id);

// corvelu's own folder under the user's cache folder ($XDG_CACHE_HOME, else ~/.cache).
std::filesystem::path state_folder();

// The text of minidlna.conf for the options, with its database and log folders in `folder`.
std::string minidlna_config_text(const MediaOptions& options, const std::filesystem::path& folder);

}  // namespace corvelu
