#pragma once

#include <cstddef>
#include <cstdint>

// The block cipher SM4 (GB/T 32907-2016): 128-bit blocks, a 128-bit key, 32 rounds. Only
// encryption in ECB mode is needed here.
constexpr int SM4_ENCRYPT = 1;
constexpr int SM4_DECRYPT = 0;

struct sm4_context {
  int mode;
  uint32_t sk[32];
};

// Sets the context to encryption with the round keys of the 16-byte key.
void sm4_setkey_enc(sm4_context* ctx, const unsigned char key[16]);

// Enciphers ceil(length / 16) blocks from input to output, each on its own. A length that is not
// a multiple of 16 takes the last block whole, so the input must be zero-filled past the data.
void sm4_crypt_ecb(sm4_context* ctx, int mode, size_t length, const unsigned char* input,
                   unsigned char* output);
