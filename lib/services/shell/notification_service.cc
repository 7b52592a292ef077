/*
 * Shows desktop notifications through libnotify, running its blocking calls through offload.
 * NotificationService is a lazily created process-wide instance that owns a facility, and tests
 * may swap in their own. showNotification first initialises once, then shows the notification.
 */
#include "lib/services/shell/notification_service.h"

#include <libnotify/notify.h>

#include <stdexcept>

#include "lib/core/async/offload.h"
#include "lib/core/async/scheduler.h"

namespace corvelo {
namespace {

class LibnotifyFacility : public NotificationFacility {
 public:
  Task<void> initialize() override {
    auto job = [] {
      // notify_init runs only when libnotify is not set up yet. A failure throws, so init() leaves
      // initialized_ false and the next call tries again.
      if (!notify_is_initted() && !notify_init("Corvelo"))
        throw std::runtime_error("the desktop's notification service could not be reached");
    };
    co_await offload(job);
  }

  Task<void> show(int id, std::string title, std::string body) override {
    // The desktop's service numbers its notifications itself; the app's id stays the app's.
    (void)id;
    // The captures own the strings while the job runs on a worker.
    auto job = [title = std::move(title), body = std::move(body)] {
      NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), "corvelo");
      GError* error = nullptr;
      const bool shown = notify_notification_show(notification, &error);
      // The notification object is released whether or not it was shown. The error's message is
      // copied before the error is freed, and only then is it thrown.
      g_object_unref(notification);
      if (!shown) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        throw std::runtime_error("The notification could not be shown: " + message);
      }
    };
    co_await offload(std::move(job));
  }
};

std::unique_ptr<NotificationService>& holder() {
  static std::unique_ptr<NotificationService> service;
  return service;
}

}  // namespace

std::unique_ptr<NotificationFacility> makeDesktopNotificationFacility() {
  return std::make_unique<LibnotifyFacility>();
}

NotificationService& NotificationService::instance() {
  // Created on the first call with the libnotify facility. setInstanceForTesting replaces it and
  // so destroys the earlier instance.
  if (!holder()) holder() = std::make_unique<NotificationService>(makeDesktopNotificationFacility());
  return *holder();
}

NotificationService::NotificationService(std::unique_ptr<NotificationFacility> facility)
    : facility_(std::move(facility)) {}

void NotificationService::setInstanceForTesting(std::unique_ptr<NotificationService> service) {
  holder() = std::move(service);
}

Task<void> NotificationService::init() {
  if (initialized_) co_return;
  co_await facility_->initialize();
  // Set only after initialize() succeeds.
  initialized_ = true;
}

Task<bool> NotificationService::requestPermissions() {
  co_return false;
}

Task<void> NotificationService::showNotification(std::string title, std::string body) {
  co_await init();
  // Its answer is not used.
  co_await requestPermissions();
  // Taking milliseconds modulo 1000 keeps the id between 0 and 999; for example, 12345 ms gives
  // 345.
  const int id = static_cast<int>(wallNowMillis() % 1000);
  co_await facility_->show(id, std::move(title), std::move(body));
}

}  // namespace corvelo
