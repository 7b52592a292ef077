#pragma once
// What a user reads for a failure of a folder, file, notebook or network request: a
// translated sentence naming the path or host, and the error's own text on a second line
// where it adds something. Errors of the app's own, already worded for the user, pass as
// they are.

#include <exception>
#include <string>
#include <vector>

#include "lib/services/database/notebook_check.h"

namespace corvelo {

// `host` names the service a network request or its answer came from, where the caller
// knows it.
std::string readableError(const std::exception& error, const std::string& host = "");
// A null pointer (no failure) gives "".
std::string readableError(const std::exception_ptr& error, const std::string& host = "");

// The notice for a notebook file that was skipped: its name and the reason, translated.
std::string damagedNotebookText(const database::DamagedNotebook& notebook);
// The notices for all the skipped files, one line each; "" when there are none.
std::string damagedNotebooksText(const std::vector<database::DamagedNotebook>& notebooks);

}  // namespace corvelo
