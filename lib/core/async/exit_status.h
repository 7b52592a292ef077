#pragma once
// The status the process is ending with, for the few objects that must end the process at
// once (std::_Exit) from their destructors at exit, when a worker of theirs is stuck: ending so
// must not turn a failing run into a succeeding one.

namespace corvelo::exit_status {

// From now on, an exit records its status before the destructors of the objects made so far
// run. Not from a constructor: a static object is registered for its destruction only once
// its constructor has returned, and would then be destroyed before the status is recorded.
void recordFromNowOn();

// The status of the exit under way; `fallback` when the process is not exiting.
int ofExitOr(int fallback);
// Whether an exit is under way (and was recorded by a call of recordFromNowOn before it).
bool exiting();

// Ends the process now with the status of the exit under way (`fallback` outside an exit):
// whatever is buffered is flushed, no destructor or exit handler runs.
[[noreturn]] void endNow(int fallback);

}  // namespace corvelo::exit_status
