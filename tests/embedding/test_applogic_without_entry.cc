// A library with no app-logic entry, for the engine's error path.
extern "C" __attribute__((visibility("default"))) int some_other_function() { return 1; }
