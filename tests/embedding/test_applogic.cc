// A small app-logic library for the engine tests: it records what its entry receives into
// the file named by CORVELO_TEST_ENTRY_RECORD and says hello on the channel "test.hello".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "embedding/applogic_abi.h"

extern "C" __attribute__((visibility("default"))) int corvelo_applogic_main(
    const CorveloEntryArgs* args) {
  if (const char* path = std::getenv("CORVELO_TEST_ENTRY_RECORD")) {
    if (FILE* out = std::fopen(path, "w")) {
      std::fprintf(out, "argc=%d\n", args->argc);
      for (int i = 0; i < args->argc; ++i) std::fprintf(out, "arg=%s\n", args->argv[i]);
      std::fprintf(out, "argv_terminated=%d\n", args->argv[args->argc] == nullptr);
      std::fprintf(out, "assets=%s\n", args->assets_path);
      std::fprintf(out, "view=%d\n", args->view != nullptr);
      std::fclose(out);
    }
  }
  static const uint8_t hello[] = {7, 5, 'h', 'e', 'l', 'l', 'o'};
  args->messenger->send(args->messenger->engine, "test.hello", hello, sizeof(hello), nullptr,
                        nullptr);
  return 0;
}
