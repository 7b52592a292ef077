/*
 * Makes a local notebook whose id and name are both the given name.
 */
#include "lib/models/notebook.h"

namespace corvelo {

Notebook Notebook::local(const std::string& name) { return Notebook{name, name, "local"}; }

}  // namespace corvelo
