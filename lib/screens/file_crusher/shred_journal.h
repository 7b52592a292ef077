#pragma once
// The file a run is overwriting, noted in the app's own folder while it is: a run ended by a
// logout or a crash leaves the note, and the shredder opened next tells the user that this file
// may be partly overwritten and not deleted. Blocking: run on a worker.

#include <optional>
#include <string>

namespace corvelo::shred {

void noteUnderWay(const std::string& path);
void noteDone();
// The file a run that was cut off left, if it did; the note stays until forgotten.
std::optional<std::string> interruptedFile();
void forgetInterrupted();

}  // namespace corvelo::shred
