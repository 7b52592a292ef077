#pragma once

#include <string>

namespace corvelo {

// One notebook: one database file in the notebooks folder, named by its id.
struct Notebook {
  std::string id;
  // Equal to `id`; the database file is opened by this field.
  std::string name;
  std::string storageKind = "local";

  // The notebook of a file in the notebooks folder: id and name are the file's base name.
  static Notebook local(const std::string& name);
  bool operator==(const Notebook&) const = default;
};

}  // namespace corvelo
