#pragma once
// The boundary between the engine (in the host program) and the app logic library: plain C,
// so that only bytes cross it and each side can be built and tested alone.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CorveloResponseHandle CorveloResponseHandle;

// The answer to a message. data is NULL and size 0 when no handler took the message (the
// method codec reads that as "not implemented").
typedef void (*CorveloReplyCallback)(const uint8_t* data, size_t size, void* user_data);

// A message from the host to the app logic on a channel the app logic listens to. The app
// logic answers exactly once through respond(), now or later, on the main loop.
typedef void (*CorveloMessageCallback)(const uint8_t* data, size_t size,
                                       CorveloResponseHandle* handle, void* user_data);

typedef struct CorveloMessengerApi {
  void* engine;
  // Sends a message to the host's handler of channel. The handler runs, and the reply arrives,
  // from the main loop, never inside this call.
  void (*send)(void* engine, const char* channel, const uint8_t* data, size_t size,
               CorveloReplyCallback reply, void* user_data);
  // Installs (callback non-NULL) or removes (NULL) the app logic's handler for channel.
  void (*set_handler)(void* engine, const char* channel, CorveloMessageCallback callback,
                      void* user_data);
  void (*respond)(void* engine, CorveloResponseHandle* handle, const uint8_t* data, size_t size);
} CorveloMessengerApi;

typedef struct CorveloEntryArgs {
  int argc;                                // entry arguments (the host's argv after the program)
  const char* const* argv;
  void* view;                              // GtkContainer* the app logic draws into
  const CorveloMessengerApi* messenger;
  const char* assets_path;                 // the app's assets folder
  const char* executable_dir;              // folder of the running host executable
} CorveloEntryArgs;

// The entry of the app logic library, called once on the main loop. The strings of args live
// only for the call: the app logic copies what it keeps. Returns 0 when the app logic started.
typedef int (*CorveloEntryFunction)(const CorveloEntryArgs* args);

#define CORVELO_ENTRY_SYMBOL "corvelo_applogic_main"

#ifdef __cplusplus
}
#endif
