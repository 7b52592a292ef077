/*
 * Checks sm4_setkey_enc and sm4_crypt_ecb in ECB encryption mode. It compares them against fixed
 * expected blocks, including a million chained encryptions, and against OpenSSL's SM4-ECB with
 * padding off on seeded random keys and lengths. It also covers a length that is not a multiple of
 * 16.
 */
#include "runner/sm4.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> fromHex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  // Reads pairs of hex digits. A trailing odd digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::vector<unsigned char> opensslEcb(const std::vector<unsigned char>& key,
                                      const std::vector<unsigned char>& data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<unsigned char> out(data.size() + 16);
  int written = 0;
  int tail = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr), 1);
  // With padding off, OpenSSL's output length equals the input length, so it can be compared byte
  // for byte with sm4_crypt_ecb.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &written, data.data(), int(data.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + written, &tail), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(written + tail));
  return out;
}

std::vector<unsigned char> ours(const std::vector<unsigned char>& key,
                                const std::vector<unsigned char>& data) {
  sm4_context ctx;
  sm4_setkey_enc(&ctx, key.data());
  EXPECT_EQ(ctx.mode, SM4_ENCRYPT);
  std::vector<unsigned char> out(data.size());
  sm4_crypt_ecb(&ctx, SM4_ENCRYPT, data.size(), data.data(), out.data());
  return out;
}

}  // namespace

TEST(Sm4, PublishedExampleEnciphersOnce) {
  auto key = fromHex("0123456789abcdeffedcba9876543210");
  // The key is also used as the single plaintext block.
  EXPECT_EQ(ours(key, key), fromHex("681edf34d206965e86b3e94f536e4246"));
}

TEST(Sm4, PublishedExampleEncipheredAMillionTimes) {
  auto key = fromHex("0123456789abcdeffedcba9876543210");
  sm4_context ctx;
  sm4_setkey_enc(&ctx, key.data());
  std::array<unsigned char, 16> block;
  std::copy(key.begin(), key.end(), block.begin());
  for (int i = 0; i < 1000000; ++i)
    sm4_crypt_ecb(&ctx, SM4_ENCRYPT, 16, block.data(), block.data());
  EXPECT_EQ(std::vector<unsigned char>(block.begin(), block.end()),
            fromHex("595298c7c6fd271f0402f804c33d3f66"));
}

TEST(Sm4, AgreesWithOpenSslOnRandomKeysAndData) {
  // The fixed seed makes any failing round reproducible. Lengths cycle through 16, 32, … 160
  // bytes.
  std::mt19937 random(20260101);
  for (int round = 0; round < 200; ++round) {
    std::vector<unsigned char> key(16);
    for (auto& b : key) b = static_cast<unsigned char>(random());
    std::vector<unsigned char> data(16 * (1 + round % 10));
    for (auto& b : data) b = static_cast<unsigned char>(random());
    ASSERT_EQ(ours(key, data), opensslEcb(key, data)) << "round " << round;
  }
}

TEST(Sm4, PartialLastBlockIsTakenWhole) {
  auto key = fromHex("00112233445566778899aabbccddeeff");
  std::vector<unsigned char> padded(48, 0);
  // 33 data bytes are followed by 15 zeros, filling three blocks.
  for (int i = 0; i < 33; ++i) padded[i] = static_cast<unsigned char>(i + 1);
  sm4_context ctx;
  sm4_setkey_enc(&ctx, key.data());
  std::vector<unsigned char> out(48, 0xee);
  sm4_crypt_ecb(&ctx, SM4_ENCRYPT, 33, padded.data(), out.data());
  // Asking for 33 bytes yields all 48: the partial last block is read whole from the zero padding.
  // The 0xee fill would expose any byte left unwritten.
  EXPECT_EQ(out, opensslEcb(key, padded));
}
