/*
 * Checks the host-name rules. The user number is the sum of an id's UTF-16 code units, and
 * hostNumber turns it and a count string into a 1-based index. serverLabel appends that index,
 * zero-padded to two digits, to a prefix. pickDomain chooses from a semicolon-separated list by
 * the same user number, unless a stored domain is passed to serverHostName.
 */
#include "lib/utils/proxy_core/host_naming.h"

#include <gtest/gtest.h>

namespace corvelo::proxy_core {
namespace {

TEST(HostNaming, UserNumberSumsUtf16CodeUnits) {
  EXPECT_EQ(userNumberFromId(""), 0);
  EXPECT_EQ(userNumberFromId("ab"), 97 + 98);
  EXPECT_EQ(userNumberFromId("é"), 0xE9);
  // U+1F600 is the surrogate pair D83D DE00.
  EXPECT_EQ(userNumberFromId("\xF0\x9F\x98\x80"), 0xD83D + 0xDE00);
  EXPECT_EQ(userNumberFromId("中"), 0x4E2D);
}

TEST(HostNaming, HostNumberRule) {
  struct Case {
    int64_t user;
    const char* num;
    int64_t expected;
  };
  // Results match (user mod count) + 1 with a non-negative remainder: 345 and 4 give 2, and -1 and
  // 4 give 4. A count with a leading + works, and a negative count acts by its size. Text, 0, a
  // fraction, a leading space or an out-of-range number gives 1.
  const Case cases[] = {
      {7, "2", 2},
      {8, "2", 1},
      {345, "4", 2},
      {5, "abc", 1},
      {5, "", 1},
      {5, "0", 1},
      {5, "-3", 3},
      {-1, "4", 4},
      {5, "2.5", 1},
      {9, " 2", 1},
      {123, "1", 1},
      {12, "+5", 3},
      {1734000000000, "4", 1},
      {5, "99999999999999999999", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hostNumber(c.user, c.num), c.expected) << c.user << " " << c.num;
}

TEST(HostNaming, LabelIsZeroPadded) {
  EXPECT_EQ(serverLabel("tw01", "2", 7), "tw0102");
  EXPECT_EQ(serverLabel("tw01", "2", 8), "tw0101");
  EXPECT_EQ(serverLabel("ab05", "abc", 41), "ab0501");
  EXPECT_EQ(serverLabel("ab05", "12", 9), "ab0510");
  // 150 mod 200 is 150, plus 1 gives 151; padding only fills to two digits, so three stay.
  EXPECT_EQ(serverLabel("ab05", "200", 150), "ab05151");
}

TEST(HostNaming, ExampleUserOnSecondDomain) {
  int64_t u = 345;
  EXPECT_EQ(serverHostName("ab05", "4", u, "one.example;two.example", std::nullopt),
            "ab0502.two.example");
}

TEST(HostNaming, DomainChoice) {
  EXPECT_EQ(pickDomain("only.example", 12345), "only.example");
  // The index is user mod domain count, zero-based and non-negative: 4 picks b and -1 picks c in
  // a;b;c.
  EXPECT_EQ(pickDomain("a;b;c", 4), "b");
  EXPECT_EQ(pickDomain("a;b;c", -1), "c");
  EXPECT_EQ(pickDomain("", 3), "");
  // A given usedDomain replaces the picked domain.
  EXPECT_EQ(serverHostName("us01", "1", 3, "a;b", std::string("used.example")),
            "us0101.used.example");
  // A stored empty usedDomain still wins: the host name ends in ".".
  EXPECT_EQ(serverHostName("us01", "1", 3, "a;b", std::string()), "us0101.");
}

}  // namespace
}  // namespace corvelo::proxy_core
