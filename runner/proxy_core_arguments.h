#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "embedding/encodable_value.h"

// What a "startProxy" call asks for, read from its argument map.
struct ProxyCoreStart {
  // False when the call's arguments were not a map: nothing was read.
  bool argumentsAreMap = false;
  int32_t usepac = 0;
  std::string userid = "0000";
  int32_t httpPort = 2022;
  int32_t socksPort = 0;
  // Set only when the call gave them: they replace the plugin's stored values.
  std::optional<std::string> listenHost;
  std::optional<int32_t> givenSocksPort;
  std::optional<std::string> pacFilePath;
  // The proxy core's options, without the program name and the start token.
  std::vector<std::string> arguments;
  // Lines for standard error about values that could not be converted.
  std::vector<std::string> warnings;
};

// Reads the call's arguments as the proxy core's start does; arguments that are not a map give
// an empty option list. storedRemotePort is the SOCKS port used when the call gives none.
ProxyCoreStart readProxyCoreStart(const embedding::EncodableValue& arguments,
                                  int32_t storedRemotePort);
