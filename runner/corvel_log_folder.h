#pragma once

#include <string>

// The folder of the host's log files for the outside executables ("/tmp/corvel_logs"): the
// monitors' own logs and the children's output files. Tests point it at a temporary folder.
std::string corvelLogFolder();
void setCorvelLogFolder(const std::string& folder);
