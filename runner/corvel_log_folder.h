#pragma once

#include <string>

// The folder of the host's log files for the outside executables: the monitors' own logs and
// the children's output files. It is "/tmp/corvel_logs" when that is (or can be made) a folder
// of this user's alone, else "logs" in the user's runtime folder; "" when neither can be had.
// Tests point it at a temporary folder; an empty text brings the default back.
std::string corvelLogFolder();
void setCorvelLogFolder(const std::string& folder);
