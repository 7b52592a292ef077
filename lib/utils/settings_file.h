#pragma once
// The settings file: one JSON object of key to bool, integer, real, text or list of texts.
// Blocking file work; the store runs it off the UI thread.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lib/utils/setting_value.h"

namespace corvelo {

using SettingsMap = std::map<std::string, SettingValue, std::less<>>;

class SettingsFile {
 public:
  struct Loaded {
    bool ok = false;     // false: the file exists but could not be read; `error` says why
    SettingsMap values;  // what was read (empty for a missing or corrupt file)
    std::string error;
    bool reset = false;                    // the file was not a JSON object: settings start empty
    std::filesystem::path setAsideAs;      // where the unreadable file now is ("" when it stayed)
    std::vector<std::string> droppedKeys;  // entries of a type the store does not hold
    std::filesystem::path copiedAs;        // the copy kept of a file with dropped entries
  };

  // Reads the file. A missing file gives an empty map. A file that is not a JSON object is moved
  // aside and gives an empty map; entries of a type the store does not hold are dropped after a
  // copy of the file was put aside. Each of these writes one line on standard error.
  static Loaded read(const std::filesystem::path& file);

  // Writes the whole map to a temporary file beside `file`, flushes it to disk and renames it
  // over `file`, so a crash leaves the old or the new file, never a mix. One line on standard
  // error and false on failure.
  static bool write(const std::filesystem::path& file, const std::string& content);

  static std::string serialize(const SettingsMap& values);
};

}  // namespace corvelo
