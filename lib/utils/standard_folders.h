#pragma once
// The platform's standard folders, from the XDG variables (blocking work: none; creating a
// folder is left to the caller).

#include <filesystem>

namespace corvelo {

class StandardFolders {
 public:
  // $XDG_DATA_HOME when it is an absolute path, else ".local/share" in the home folder.
  // Throws when neither the variable nor a home folder is known.
  static std::filesystem::path dataHome();
  // The per-user folder of the application: the data folder joined with "com.corvelo.corvelo".
  static std::filesystem::path applicationSupport();
  // $TMPDIR when set, else "/tmp".
  static std::filesystem::path temporary();
  // The folder of the running executable (resolved).
  static std::filesystem::path executableFolder();
};

}  // namespace corvelo
