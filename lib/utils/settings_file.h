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

  // Reads the file, which must be a regular file (a link to one is read through); whatever else
  // stands there (a FIFO, a folder) is not opened for reading and gives `ok` false. A missing
  // file gives an empty map. A file that is not a JSON object is moved aside (the file a link
  // leads to is copied aside) and gives an empty map; entries of a type the store does not hold
  // are dropped after a copy of the file was put aside. Each of these writes one line on
  // standard error.
  static Loaded read(const std::filesystem::path& file);

  struct Written {
    bool ok = false;
    std::string error;  // why not, when not
    explicit operator bool() const { return ok; }
  };
  // Writes the whole map to a temporary file made anew beside `file` (whatever stood at its
  // name removed, never followed), flushes it to disk and renames it over `file`, so a crash
  // leaves the old or the new file, never a mix. When `file` is a link, the file it leads to is
  // written that way and the link stays. One line on standard error on failure.
  static Written write(const std::filesystem::path& file, const std::string& content);

  static std::string serialize(const SettingsMap& values);
};

}  // namespace corvelo
