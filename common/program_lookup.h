#pragma once
// Where the programs this app starts are found. An ordinary user's PATH lacks the system
// administration folders, where Debian installs daemons such as minidlnad (/usr/sbin), so
// after PATH's folders the lookup tries those PATH did not name. Without PATH at all it starts
// from the system's default search path, as execvp does.
#include <string>
#include <vector>

namespace program_lookup {

struct Found {
  std::string path;                   // the program's absolute path; empty when not found
  std::vector<std::string> searched;  // every folder looked in, in order
  bool found() const { return !path.empty(); }
  // The searched folders joined by ", ", for a message that says where the program was not.
  std::string searchedText() const;
};

// The folders tried after PATH's.
const std::vector<std::string>& systemFolders();

// Looks name up in the absolute folders of pathVariable (relative ones would depend on the
// working folder), then in the given folders PATH did not name. A name holding "/" is taken
// as it is. Only an executable regular file counts.
Found findIn(const std::string& name, const std::string& pathVariable,
             const std::vector<std::string>& afterPath);

// findIn with this process's PATH (or the default search path) and systemFolders().
Found find(const std::string& name);

}  // namespace program_lookup
