/*
 * Checks NotificationService against a facility that counts its initialize calls and records each
 * notification it shows, with the wall clock fixed on virtual time. Two shows must initialise the
 * facility only once, and each notification must get an id below a thousand.
 */
#include "lib/services/shell/notification_service.h"

#include <gtest/gtest.h>

#include "lib/core/async/run_until_done.h"

namespace corvelo {
namespace {

struct Shown {
  int id;
  std::string title, body;
};

class RecordingFacility : public NotificationFacility {
 public:
  RecordingFacility(int& inits, std::vector<Shown>& shown) : inits_(inits), shown_(shown) {}
  Task<void> initialize() override {
    ++inits_;
    co_return;
  }
  Task<void> show(int id, std::string title, std::string body) override {
    shown_.push_back({id, std::move(title), std::move(body)});
    co_return;
  }

 private:
  int& inits_;
  std::vector<Shown>& shown_;
};

TEST(NotificationService, InitialisesOnceAndShowsWithAnIdBelowAThousand) {
  VirtualTime time(WallTime(std::chrono::milliseconds(1'700'000'123'456)));
  int inits = 0;
  std::vector<Shown> shown;
  NotificationService service(std::make_unique<RecordingFacility>(inits, shown));
  // requestPermissions yields false here, yet the shows that follow still go through.
  EXPECT_FALSE(runUntilDone(service.requestPermissions()));
  runUntilDone(service.showNotification("Corvelo", "A new notice"));
  runUntilDone(service.showNotification("Corvelo", "Another"));
  EXPECT_EQ(inits, 1);
  EXPECT_TRUE(service.initialized());
  ASSERT_EQ(shown.size(), 2u);
  // 1'700'000'123'456 ms leaves 456 below the thousands, and that is the id expected for the first
  // notification.
  EXPECT_EQ(shown[0].id, 456);
  EXPECT_EQ(shown[0].title, "Corvelo");
  EXPECT_EQ(shown[1].body, "Another");
}

}  // namespace
}  // namespace corvelo
