#include "lib/core/async/cancel_token.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace corvelo {
namespace {

TEST(CancelTokenTest, CallbacksRunOnceAndLateOnesAtOnce) {
  CancelToken token;
  std::string ran;
  token.onCancel([&] { ran += "a"; });
  const uint64_t removed = token.onCancel([&] { ran += "x"; });
  token.removeCallback(removed);
  CancelToken copy = token;
  copy.cancel();
  token.cancel();
  EXPECT_TRUE(token.cancelled());
  EXPECT_EQ(token.onCancel([&] { ran += "b"; }), 0u);
  EXPECT_EQ(ran, "ab");
}

// What one callback cancels may take the other callbacks' owners with it, as a stream that
// ends on its first cancel destroys the link that would have cancelled it a second time.
TEST(CancelTokenTest, ACallbackRemovedByAnEarlierOneDoesNotRun) {
  CancelToken token;
  auto owner = std::make_unique<int>(7);
  int seen = 0;
  uint64_t later = 0;
  token.onCancel([&] {
    token.removeCallback(later);
    owner.reset();
  });
  later = token.onCancel([&] { seen = *owner; });
  token.cancel();
  EXPECT_EQ(seen, 0);
  EXPECT_FALSE(owner);
}

}  // namespace
}  // namespace corvelo
