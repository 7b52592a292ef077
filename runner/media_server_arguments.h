#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "embedding/encodable_value.h"

// What a "startDLNAServer" call asks for, read from its argument map.
struct MediaServerStart {
  // Set only when the call gave it as text: it replaces the plugin's stored share path.
  std::optional<std::string> sharePath;
  // The folder and port the media server is started with, as the options name them.
  std::string shareFolder;
  int32_t serverPort = 0;
  // The media server's options, without the program name.
  std::vector<std::string> arguments;
  // Lines for standard error about values that could not be converted.
  std::vector<std::string> warnings;
};

// Reads the call's arguments as the media server's start does; arguments that are not a map
// give every default.
MediaServerStart readMediaServerStart(const embedding::EncodableValue& arguments);
