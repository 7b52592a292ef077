#pragma once
// Desktop notifications through the desktop's notification service. One instance for the
// process; the facility is set once at first use (libnotify), tests give their own.

#include <memory>
#include <string>

#include "lib/core/async/task.h"

namespace corvelo {

class NotificationFacility {
 public:
  virtual ~NotificationFacility() = default;
  virtual Task<void> initialize() = 0;
  virtual Task<void> show(int id, std::string title, std::string body) = 0;
};

// libnotify; the blocking D-Bus calls run on a worker.
std::unique_ptr<NotificationFacility> makeDesktopNotificationFacility();

class NotificationService {
 public:
  static NotificationService& instance();
  explicit NotificationService(std::unique_ptr<NotificationFacility> facility);

  // Once: initialises the facility, then marks the service initialised. Later calls do nothing.
  Task<void> init();
  // The desktop asks nobody for permission: always false, and nothing to do.
  Task<bool> requestPermissions();
  // The id is the millisecond part (0 to 999) of the current time.
  Task<void> showNotification(std::string title, std::string body);

  bool initialized() const { return initialized_; }

  static void setInstanceForTesting(std::unique_ptr<NotificationService> service);

 private:
  std::unique_ptr<NotificationFacility> facility_;
  bool initialized_ = false;
};

}  // namespace corvelo
